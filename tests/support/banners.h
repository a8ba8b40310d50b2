// The banners the tools print before anything else, spelled out here rather
// than taken from the tools' own texts, so that a changed byte fails a test.
#pragma once

#include <string>

inline const std::string QUARRY_BANNER =
    "\nQuarry v1.1 - Extracts internal files from a LAB archive\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";

inline const std::string KALIMBA_BANNER =
    "\nKALIMBA v1.1 - Converts an IMC/IMU music file to .WAV\n"
    "Free tools for the game's archives and music, for preservers and modders\n\n";
