// Every console text of kalimba, in one place. Texts are printf formats;
// "%lu" takes an unsigned long. A text that begins with the byte 0xFE is an
// information line.
#pragma once

#include "constants.h"
// The line after an error line that says why the system call failed,
// printed by the console in the same words for both tools.
#include "reason_texts.h"
#include "version.h"

#define KALIMBA_BANNER \
    "\nKALIMBA v" TOOLS_VERSION " - Converts an IMC/IMU music file to .WAV\n" TOOLS_CREDIT_LINE "\n"
// The banner of the way back, from a WAV to an IMC.
#define KALIMBA_TO_IMC_BANNER \
    "\nKALIMBA v" TOOLS_VERSION " - Converts a .WAV file to an IMC music file\n" TOOLS_CREDIT_LINE "\n"
#define KALIMBA_USAGE "usage: KALIMBA imcfile [wavfile] [options]\n\n"
#define KALIMBA_USAGE_OPTIONS "options: -d = delete source file after conversion\n"
// The usage text after a line that names what does not fit.
#define KALIMBA_USAGE_WITH_OPTIONS                               \
    "usage: KALIMBA [options] imcfile [wavfile] [-d]\n"          \
    "       KALIMBA -m [options] imcfile...\n"                   \
    "options: -c, -d, -h, -I, -k, -m, -o DIR, -q, -V, --json, --to-imc, --like IMC; KALIMBA -h tells each.\n"
#define KALIMBA_VERSION "kalimba " TOOLS_VERSION "\n"
#define KALIMBA_HELP                                                                              \
    "usage: KALIMBA [options] imcfile [wavfile] [-d]\n"                                            \
    "       KALIMBA -m [options] imcfile...\n"                                                     \
    "       KALIMBA --to-imc [--like IMC] [options] wavfile [imcfile] [-d]\n"                      \
    "       KALIMBA --info [--json] file...\n"                                                   \
    "\n"                                                                                          \
    "options (anywhere up to --; write an operand that begins with - as ./-x, or after --;\n"    \
    "a first argument that begins with -d or -D is a source, and after the first operand\n"      \
    "-d and -D stand where the plain form puts them):\n"                                         \
    "  -h, --help              print this help\n"                                                 \
    "  -V, --version           print the name and version\n"                                      \
    "  -m, --multiple          convert every imcfile, each to its own derived .WAV\n"             \
    "  -d, --delete            delete each source after its finished conversion\n"                \
    "  -k, --keep-existing     leave every target that exists as it is\n"                          \
    "  -o, --output-dir DIR    write the derived .WAV files into DIR\n"                           \
    "  -q, --quiet             print error lines only\n"                                          \
    "  -c, --stdout            write the WAV to standard output, every message to standard error\n" \
    "  --to-imc                the other way: each source is a WAV, each target an .IMC\n"         \
    "  --like IMC              with --to-imc: keep every chunk of IMC but the format and audio\n"   \
    "  -I, --info              tell each IMC/IMU or WAV file's format, length and chunks\n"        \
    "  --json                  with --info: one JSON object per file\n"                            \
    "  --                      end of the options\n"                                              \
    "imcfile - with a wavfile or -c: standard input; wavfile -: standard output.\n"

#define KALIMBA_FORMAT_LINE "\xFE Source IMC/IMU file is %lu Hz., %lu bit "
#define KALIMBA_FORMAT_MONO "mono.\n"
#define KALIMBA_FORMAT_STEREO "stereo.\n"
#define KALIMBA_CONVERTING "\xFE Converting \"%s\" to \"%s\"."
#define KALIMBA_DONE "done!\n\n"
#define KALIMBA_LINE_END "\n"
#define KALIMBA_SUMMARY "\xFE Files converted: %lu, failed: %lu.\n"
// With -k, a target that exists, left as it is: no error.
#define KALIMBA_KEPT "\xFE Keeping \"%s\": the file exists.\n"
// The target shown for -c, where the WAV goes to standard output.
#define KALIMBA_STANDARD_OUTPUT_NAME "<standard output>"
// The source shown for "-", read from standard input.
#define KALIMBA_STANDARD_INPUT_NAME "<standard input>"

#define KALIMBA_ERROR_SAME_NAME "ERROR: Input and output file have the same name.\n"
#define KALIMBA_ERROR_NO_SOURCE "ERROR: The file \"%s\" does not exist.\n"
#define KALIMBA_ERROR_NOT_IMUS "ERROR: The file \"%s\" is not a valid IMC/IMU.\n"
#define KALIMBA_ERROR_NO_DATA "ERROR: Unable to locate DATA segment of IMC file.\n"
// With -m, where many sources share a run, the two lines above that name
// no file name their source.
#define KALIMBA_ERROR_SAME_NAME_OF "ERROR: Input and output file of \"%s\" have the same name.\n"
#define KALIMBA_ERROR_NO_DATA_IN "ERROR: Unable to locate DATA segment of IMC file \"%s\".\n"
#define KALIMBA_ERROR_MUSIC_TARGET \
    "ERROR: The target [%s] is itself an IMC/IMU music file; it is not written over.\n"
#define KALIMBA_ERROR_CREATE "ERROR: Unable to create target .WAV file [%s].\n"
#define KALIMBA_ERROR_WRITTEN_BEFORE \
    "ERROR: The target .WAV file [%s] of \"%s\" was written from \"%s\" in this run; not converted.\n"
#define KALIMBA_ERROR_EMPTY_OUTPUT_DIR "ERROR: The output directory name is empty.\n"

// The lines that name a usage error, printed with a line end.
#define KALIMBA_ERROR_NO_SOURCE_GIVEN "ERROR: No IMC/IMU file is given."
#define KALIMBA_ERROR_TOO_MANY "ERROR: Too many operands: at most imcfile, wavfile and -d."
#define KALIMBA_ERROR_STDOUT_TARGET "ERROR: Option -c writes the WAV to standard output; no wavfile goes with it."
#define KALIMBA_ERROR_STDOUT_DELETE \
    "ERROR: Options -c and -d exclude each other: no source is deleted for standard output."
#define KALIMBA_ERROR_MULTIPLE_STDOUT "ERROR: Options -m and -c exclude each other."
#define KALIMBA_ERROR_LIKE_ALONE "ERROR: Option --like goes only with --to-imc and one source."
#define KALIMBA_ERROR_DELETE_STDIN "ERROR: A source read from standard input cannot be deleted."
#define KALIMBA_ERROR_DIR_TARGET "ERROR: Option -o takes no wavfile: the targets are derived into DIR."

#define KALIMBA_ERROR_NO_MATCH "ERROR: No file matches \"%s\".\n"
#define KALIMBA_ERROR_SOURCE_TOO_LONG "ERROR: Source file name \"%s\" is longer than 259 characters.\n"
#define KALIMBA_ERROR_TARGET_TOO_LONG "ERROR: Target .WAV file name [%s] is longer than 259 characters.\n"
#define KALIMBA_ERROR_DERIVED_TOO_LONG \
    "ERROR: The target .WAV file name for \"%s\" would be longer than 259 characters.\n"
#define KALIMBA_ERROR_NO_MEMORY "ERROR: Not enough memory to convert \"%s\".\n"
#define KALIMBA_ERROR_WRITE "ERROR: Unable to write target .WAV file [%s].\n"
#define KALIMBA_ERROR_CUT_SHORT \
    "ERROR: The audio data of \"%s\" is cut short: the file holds %lu of its %lu bytes.\n"

// The way back, from a WAV to an IMC.
#define KALIMBA_WAV_FORMAT_LINE "\xFE Source WAV file is %lu Hz., %lu bit "
// The source "-" of --to-imc, which is a file's name and no standard input.
#define KALIMBA_ERROR_NO_WAV_FILE_DASH \
    "ERROR: The file \"-\" does not exist; --to-imc reads its WAV from a file, not from standard input.\n"
// A WAV or --like IMC that exists but could not be opened.
#define KALIMBA_ERROR_NOT_REGULAR "ERROR: The file \"%s\" is not a regular file; --to-imc reads only regular files.\n"
#define KALIMBA_ERROR_CANNOT_OPEN "ERROR: The file \"%s\" cannot be opened for reading.\n"
#define KALIMBA_ERROR_WRITTEN_BEFORE_IMC \
    "ERROR: The target .IMC file [%s] of \"%s\" was written from \"%s\" in this run; not converted.\n"
#define KALIMBA_ERROR_NOT_WAV "ERROR: The file \"%s\" is not a RIFF/WAVE file.\n"
#define KALIMBA_ERROR_NO_FMT "ERROR: The WAV file \"%s\" has no fmt chunk.\n"
#define KALIMBA_ERROR_NO_WAV_DATA "ERROR: The WAV file \"%s\" has no data chunk.\n"
#define KALIMBA_ERROR_NOT_PCM "ERROR: The WAV file \"%s\" is not PCM audio (format %lu); only PCM goes into an IMC.\n"
#define KALIMBA_ERROR_CHANNELS "ERROR: The WAV file \"%s\" has %lu channels; an IMC holds 1 or 2.\n"
#define KALIMBA_ERROR_BITS "ERROR: The WAV file \"%s\" has %lu bits per sample; PCM has 1 to 32.\n"
#define KALIMBA_ERROR_TOO_LONG "ERROR: The audio of \"%s\" is too long for an IMC file.\n"
#define KALIMBA_ERROR_NO_FORMAT_RECORD \
    "ERROR: The IMC file \"%s\" has no format record to hold the WAV's format.\n"
#define KALIMBA_ERROR_LIKE_UNREADABLE                                                                    \
    "ERROR: An IMC written like \"%s\" would not read back: its format record or data chunk's size shares " \
    "bytes with another chunk.\n"
// The WAV's format, then the original's: rate, bits, channels.
#define KALIMBA_WARNING_LIKE_FORMAT                                                                  \
    "WARNING: The WAV file \"%s\" is %lu Hz., %lu bit, %lu-channel audio and the IMC file \"%s\" %lu Hz., " \
    "%lu bit, %lu-channel; the new IMC takes the WAV's format.\n"
#define KALIMBA_ERROR_LIKE_CHANGED "ERROR: The IMC file \"%s\" changed while it was read.\n"
#define KALIMBA_ERROR_WAV_TARGET "ERROR: The target [%s] is itself a WAV file; it is not written over.\n"
#define KALIMBA_ERROR_CREATE_IMC "ERROR: Unable to create target .IMC file [%s].\n"
#define KALIMBA_ERROR_WRITE_IMC "ERROR: Unable to write target .IMC file [%s].\n"
#define KALIMBA_ERROR_IMC_TARGET_TOO_LONG "ERROR: Target .IMC file name [%s] is longer than 259 characters.\n"
#define KALIMBA_ERROR_IMC_DERIVED_TOO_LONG \
    "ERROR: The target .IMC file name for \"%s\" would be longer than 259 characters.\n"
#define KALIMBA_ERROR_LIKE_TOO_LONG "ERROR: IMC file name \"%s\" is longer than 259 characters.\n"

// --info: what a music or WAV file holds, a block of lines per file.
#define KALIMBA_INFO_FILE "\xFE Input file:  \"%s\"\n"
#define KALIMBA_INFO_IMC_TYPE "  File type:   IMC/IMU music file\n"
#define KALIMBA_INFO_WAV_TYPE "  File type:   RIFF/WAVE file, format %lu\n"
#define KALIMBA_INFO_WAV_PCM_TYPE "  File type:   RIFF/WAVE file, PCM\n"
#define KALIMBA_INFO_CHANNELS "  Channels:    %lu\n"
#define KALIMBA_INFO_RATE "  Sample rate: %lu Hz.\n"
#define KALIMBA_INFO_BITS "  Bits:        %lu\n"
// An IMC without a format record: its audio is taken in the defaults.
#define KALIMBA_INFO_NO_RECORD "  Format:      no format record: the defaults\n"
// The length as hours, minutes, seconds and hundredths (H:MM:SS.hh), then
// the frames.
#define KALIMBA_INFO_LENGTH "  Length:      %s = %llu frames\n"
#define KALIMBA_INFO_NO_LENGTH "  Length:      unknown: no whole frame in this format\n"
#define KALIMBA_INFO_AUDIO "  Audio size:  %llu bytes\n"
#define KALIMBA_INFO_CHUNKS "  Chunks:\n"
// Tag, offset of its header, size of its body.
#define KALIMBA_INFO_CHUNK "    \"%s\" at %llu, %lu bytes\n"
#define KALIMBA_INFO_SUB_CHUNK "      \"%s\" at %llu, %lu bytes\n"
#define KALIMBA_INFO_MORE_CHUNKS "    and %llu chunks more\n"
#define KALIMBA_INFO_END "\n"
#define KALIMBA_ERROR_NOT_MUSIC "ERROR: The file \"%s\" is neither an IMC/IMU music file nor a RIFF/WAVE file.\n"
#define KALIMBA_ERROR_INFO_ALONE "ERROR: Option --info goes with --json and -q alone."
#define KALIMBA_ERROR_JSON_ALONE "ERROR: Option --json goes only with --info."
