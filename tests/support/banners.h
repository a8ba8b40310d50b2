// The banners the tools print before anything else, spelled out here rather
// than taken from the tools' own texts, so that a changed byte fails a test.
// Only the version comes from the generated header that the tools use.
#pragma once

#include <string>

#include "version.h"

inline const std::string QUARRY_BANNER =
    "\nQuarry v" TOOLS_VERSION " - Extracts internal files from a LAB archive\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";

inline const std::string QUARRY_PACK_BANNER =
    "\nQuarry v" TOOLS_VERSION " - Packs the files of a directory into a LAB archive\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";

inline const std::string KALIMBA_BANNER =
    "\nKALIMBA v" TOOLS_VERSION " - Converts an IMC/IMU music file to .WAV\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";

inline const std::string KALIMBA_TO_IMC_BANNER =
    "\nKALIMBA v" TOOLS_VERSION " - Converts a .WAV file to an IMC music file\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";
