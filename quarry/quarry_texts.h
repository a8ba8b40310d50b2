// Every console text of quarry, in one place. Texts are printf formats;
// "%lu" takes an unsigned long.
#pragma once

#include "constants.h"
// The line after an error line that says why the system call failed,
// printed by the console in the same words for both tools.
#include "reason_texts.h"
#include "version.h"

// The banner of every run that reads an archive, and that of packing (-c).
#define QUARRY_BANNER \
    "\nQuarry v" TOOLS_VERSION " - Extracts internal files from a LAB archive\n" TOOLS_CREDIT_LINE "\n"
#define QUARRY_PACK_BANNER \
    "\nQuarry v" TOOLS_VERSION " - Packs the files of a directory into a LAB archive\n" TOOLS_CREDIT_LINE "\n"
#define QUARRY_USAGE "usage: QUARRY labfile [targetdir]\n"
// The usage text after a line that names what does not fit.
#define QUARRY_USAGE_OPTIONS                                            \
    "usage: QUARRY [options] labfile [targetdir] [member...]\n"         \
    "       QUARRY -l|-t|-O|--sha256 [options] labfile [member...]\n"   \
    "       QUARRY -c archive [options] directory [member...]\n"        \
    "QUARRY -h lists the options.\n"
// The lines that name a usage error, printed with a line end.
#define QUARRY_ERROR_MODES "ERROR: Only one of -l, -t and -O can be given."
#define QUARRY_ERROR_JSON_ALONE "ERROR: Option --json goes only with -l."
#define QUARRY_ERROR_NO_ARCHIVE "ERROR: No LAB archive is given."
#define QUARRY_ERROR_PACK_MODES "ERROR: Option -c writes an archive: it does not go with -l, -t or -O."
#define QUARRY_ERROR_LIKE_ALONE "ERROR: Options --like and --no-new shape what -c writes: they need -c."
#define QUARRY_ERROR_NO_NEW_ALONE "ERROR: Option --no-new refuses what the --like archive does not hold: it needs --like."
#define QUARRY_ERROR_NO_DIRECTORY "ERROR: Option -c needs the directory to pack."
#define QUARRY_ERROR_VIMA_ALONE "ERROR: Option --vima encodes the music that -c packs: it needs -c."
#define QUARRY_ERROR_JOBS_ALONE "ERROR: Option -j sets the threads that --vima encodes on: it needs --vima."
#define QUARRY_ERROR_VIMA_LEVEL "ERROR: Option --vima takes a level from 1 to 9, as --vima=5."
#define QUARRY_ERROR_JOBS_COUNT "ERROR: Option -j takes a number of threads from 1 to 1024."
#define QUARRY_ERROR_SHA256_MODES "ERROR: Option --sha256 writes a manifest and no file: it does not go with -l, -t, -O or -c."
#define QUARRY_VERSION "quarry " TOOLS_VERSION "\n"
#define QUARRY_HELP                                                                                 \
    "usage: QUARRY [options] labfile [targetdir]\n"                                                  \
    "       QUARRY [options] labfile targetdir member...\n"                                          \
    "       QUARRY -l|-t|-O|--sha256 [options] labfile [member...]\n"                                \
    "       QUARRY -c archive [options] directory [member...]\n"                                     \
    "       QUARRY -c archive --like OLD [--no-new] [options] directory [member...]\n"               \
    "       QUARRY -c archive --vima[=LEVEL] [-j N] [options] directory [member...]\n"               \
    "\n"                                                                                            \
    "options (anywhere up to --; write an operand that begins with - as ./-x, or after --):\n"      \
    "  -h, --help              print this help\n"                                                   \
    "  -V, --version           print the name and version\n"                                        \
    "  -l, --list              list the entries and write nothing\n"                                \
    "      --json              with -l: one JSON object per entry and line, nothing else\n"         \
    "  -t, --test              rebuild the entries as extraction would and write no file\n"         \
    "      --sha256            write the SHA-256 of each entry as extraction would write it and its\n" \
    "                          path, a line each as sha256sum -c checks them, and no file\n"       \
    "  -i, --include GLOB      take only entries whose names match GLOB; repeatable\n"              \
    "  -x, --exclude GLOB      leave out entries whose names match GLOB; repeatable\n"              \
    "  -O, --to-stdout         write the entries to standard output, every message to standard error\n" \
    "  -k, --keep-existing     leave every output file that exists as it is\n"                      \
    "  -p, --make-directories  make the folders that entry names need; \\ and / both separate them\n" \
    "  -q, --quiet             print error lines and the listing only\n"                            \
    "  -c, --create ARCHIVE    pack every file below the one operand, a directory, into ARCHIVE\n"  \
    "      --like OLD          with -c: keep the entries, names and layout of archive OLD\n"        \
    "      --no-new            with --like: refuse files that are no entry of OLD\n"               \
    "      --vima[=LEVEL]      with -c: store 16-bit IMC/IMU music as MCMP with VIMA blocks,\n"     \
    "                          effort LEVEL 1 (fastest) to 9 (closest), 5 when not given\n"         \
    "  -j, --jobs N            with --vima: encode on N threads (default: every core)\n"          \
    "  --                      end of the options\n"                                                \
    "member: a GLOB, as with -i; after targetdir, after labfile with -l, -t, -O, after directory with -c.\n" \
    "GLOB: * (any run of characters, separators included), ? (one), [...] (one of a set);\n"       \
    "A to Z match a to z, and / matches \\.\n"                                                     \
    "labfile -: standard input, when that is a file.\n"

#define QUARRY_EXTRACTING "Extracting \"%s\""
#define QUARRY_DECOMPRESSING "Decompressing \"%s\""
#define QUARRY_DOT "."
#define QUARRY_LINE_END "\n"
#define QUARRY_KEPT "Keeping \"%s\": the file exists.\n"
// The listing of -l: a head, one line per entry (its columns made with
// QUARRY_LIST_COLUMNS: number, kind, stored size, rebuilt size; then the
// name), and the totals. The kind takes up to 18 characters ("MCMP, 65535
// blocks") and a stored size up to 10 digits (4294967295), so every line
// keeps its columns under the head.
#define QUARRY_LIST_HEAD "Entry  Kind                   Stored        Rebuilt  Name\n"
#define QUARRY_LIST_COLUMNS "%5lu  %-18s %10lu %14llu  "
#define QUARRY_LIST_LINE "%s%s\n"
#define QUARRY_LIST_TOTALS "%lu entries: %llu bytes stored, %llu bytes rebuilt.\n"
#define QUARRY_LIST_TOTALS_ONE "%lu entry: %llu bytes stored, %llu bytes rebuilt.\n"
// The output path shown for -O, where the entries go to standard output.
#define QUARRY_STANDARD_OUTPUT_NAME "<standard output>"

#define QUARRY_ERROR_OPEN_ARCHIVE "ERROR: Unable to open LAB archive [%s].\n"
#define QUARRY_ERROR_ARCHIVE_NOT_FILE \
    "ERROR: The LAB archive \"-\" is standard input, which must be a file, not a pipe or a terminal.\n"
#define QUARRY_ERROR_NOT_LAB "ERROR: File \"%s\" is not a valid LAB archive.\n"
#define QUARRY_ERROR_CREATE "ERROR: Unable to create file \"%s\".\n"

#define QUARRY_ERROR_EMPTY_TARGET "ERROR: The target directory name is empty.\n"
#define QUARRY_ERROR_TARGET_TOO_LONG "ERROR: Target directory name [%s] is too long.\n"
#define QUARRY_ERROR_TRUNCATED \
    "ERROR: LAB archive [%s] is truncated: its header and tables need %llu bytes, the file holds %llu.\n"
#define QUARRY_ERROR_NO_MEMORY "ERROR: Not enough memory for the tables of LAB archive [%s].\n"
#define QUARRY_ERROR_NO_NAME "ERROR: Entry %lu of LAB archive [%s] has no name inside the name table.\n"
#define QUARRY_ERROR_UNSAFE_NAME "ERROR: Entry \"%s\" would be written outside the target directory; skipped.\n"
#define QUARRY_ERROR_THROUGH_LINK \
    "ERROR: Entry \"%s\" would be written through a link inside the target directory; skipped.\n"
// -p: a folder that the name needs is one Windows cannot make (a device
// name, a component that ends in "." or a blank), on every platform alike.
#define QUARRY_ERROR_FOLDER_NOT_PLAIN "ERROR: Entry \"%s\" needs a folder whose name Windows refuses; skipped.\n"
// The reason line after a create that failed for a missing folder below the
// target, without -p.
#define QUARRY_REASON_MISSING_FOLDER_MAKE "  (the folder \"%s\" does not exist; -p makes it)\n"
#define QUARRY_ERROR_PATH_TOO_LONG "ERROR: Output path for entry \"%s\" is longer than 259 characters; skipped.\n"
#define QUARRY_ERROR_CUT_SHORT \
    "ERROR: Entry \"%s\" runs past the end of the archive: %lu of its %lu bytes extracted.\n"
#define QUARRY_ERROR_PAST_END \
    "ERROR: Entry \"%s\" lies wholly past the end of the archive, which holds none of its bytes; not extracted.\n"
#define QUARRY_ERROR_CUT_KEPT                                                                           \
    "ERROR: Entry \"%s\" runs past the end of the archive: %lu of its %lu bytes are there; the file \"%s\" " \
    "that exists keeps every byte.\n"
// After the walk over a cut archive: its length, the length its table
// needs, and how many of the taken entries it cuts.
#define QUARRY_ERROR_ARCHIVE_CUT "ERROR: The archive ends at byte %llu of the %llu its table needs; %lu entries are cut.\n"
#define QUARRY_ERROR_ARCHIVE_CUT_ONE \
    "ERROR: The archive ends at byte %llu of the %llu its table needs; %lu entry is cut.\n"
#define QUARRY_ERROR_WRITE "ERROR: Unable to write file \"%s\".\n"
#define QUARRY_ERROR_NO_DIGEST "ERROR: The system gave no SHA-256 digest for entry \"%s\".\n"

#define QUARRY_ERROR_MCMP_TOO_SMALL "ERROR: Entry \"%s\" is smaller than its own MCMP header; not extracted.\n"
#define QUARRY_ERROR_MCMP_NAMES_TOO_LONG \
    "ERROR: Entry \"%s\" has a codec-name table of %lu bytes, more than the 500 supported; not extracted.\n"
#define QUARRY_ERROR_MCMP_MISSING \
    "ERROR: Entry \"%s\" runs past the end of the archive or of its block data: %llu bytes read as zero.\n"
#define QUARRY_ERROR_MCMP_UNLISTED \
    "ERROR: Entry \"%s\" has %lu blocks whose codec is not in its codec-name table; copied as stored.\n"
#define QUARRY_ERROR_MCMP_UNLISTED_ONE \
    "ERROR: Entry \"%s\" has %lu block whose codec is not in its codec-name table; copied as stored.\n"
#define QUARRY_ERROR_MCMP_NO_ROOM                                                                \
    "ERROR: Entry \"%s\" would decompress to %llu bytes, more than the %llu bytes free on the target; " \
    "not extracted.\n"
#define QUARRY_ERROR_MCMP_NO_MEMORY "ERROR: Not enough memory to decompress entry \"%s\"; the rest of it is not written.\n"
#define QUARRY_ERROR_MCMP_WRITE "ERROR: Unable to write the file of entry \"%s\".\n"

#define QUARRY_ERROR_NO_MATCH "ERROR: No entry matches \"%s\" in LAB archive [%s].\n"
#define QUARRY_ERROR_NO_PATTERN_MEMORY "ERROR: Not enough memory for the entry patterns.\n"

// Packing (-c): one line per entry whose bytes come from a file, with one
// dot for every started million bytes, and with --like a closing count.
#define QUARRY_ADDING "Adding \"%s\""
// --vima: a music file encoded as its entry is written, before its line.
#define QUARRY_ENCODING "Encoding \"%s\" as VIMA\n"
#define QUARRY_REPLACING "Replacing \"%s\""
#define QUARRY_LEFT_OUT_ARCHIVE "Leaving out \"%s\": it is the archive being written.\n"
#define QUARRY_LEFT_OUT_LIKE "Leaving out \"%s\": it is the --like archive.\n"
// The closing count of --like: the summary, the count of old entries whose
// file is another entry's when there are any, and the line's end.
#define QUARRY_LIKE_SUMMARY "%lu entries unchanged, %lu replaced, %lu added, %lu kept as stored without a file"
#define QUARRY_LIKE_SUMMARY_ONE "%lu entry unchanged, %lu replaced, %lu added, %lu kept as stored without a file"
#define QUARRY_LIKE_SUMMARY_SHARED ", %lu kept as stored whose file is another entry's"
#define QUARRY_LIKE_SUMMARY_END ".\n"

// Warnings: a pack that is written all the same, as asked, but most likely
// not as meant. Shown with -q too; they change no exit status.
#define QUARRY_WARNING_ADDED \
    "WARNING: \"%s\" is no entry of LAB archive [%s]; added as a new entry (--no-new refuses such files).\n"
#define QUARRY_WARNING_ADDED_WAV                                                                         \
    "WARNING: \"%s\" is no entry of LAB archive [%s]; added as a new entry (--no-new refuses such files, " \
    "-x \"*.wav\" leaves out the WAV files).\n"
#define QUARRY_WARNING_NO_DATA "WARNING: \"%s\" is music without a data chunk, which VIMA cannot encode; stored as it is.\n"
#define QUARRY_WARNING_NOT_16_BIT "WARNING: \"%s\" is music of %lu bits per sample, and VIMA encodes 16; stored as it is.\n"
#define QUARRY_WARNING_CHANNELS \
    "WARNING: \"%s\" is music of %lu channels, and VIMA encodes 1 or 2; stored as it is.\n"
#define QUARRY_WARNING_OLD_LAYOUT                                                                        \
    "WARNING: \"%s\" holds more audio than the block layout of its entry in LAB archive [%s] can; encoded in " \
    "blocks of %lu bytes.\n"

#define QUARRY_ERROR_NOT_DIRECTORY "ERROR: [%s] is not a directory that can be read; no archive written.\n"
#define QUARRY_ERROR_PACK_UNREADABLE "ERROR: Unable to read \"%s\"; not packed.\n"
#define QUARRY_ERROR_PACK_LINK "ERROR: \"%s\" is a symbolic link, which is not followed; not packed.\n"
#define QUARRY_ERROR_PACK_NOT_FILE "ERROR: \"%s\" is not a regular file; not packed.\n"
#define QUARRY_ERROR_PACK_TOO_LONG "ERROR: The entry name of \"%s\" is longer than 259 characters; not packed.\n"
#define QUARRY_ERROR_PACK_OUTSIDE "ERROR: The entry name \"%s\" would be extracted outside the target directory; not packed.\n"
#define QUARRY_ERROR_PACK_NOT_PLAIN "ERROR: The entry name \"%s\" names no plain file on Windows; not packed.\n"
#define QUARRY_ERROR_PACK_TWICE "ERROR: Two files give the entry name \"%s\"; not packed.\n"
#define QUARRY_ERROR_PACK_TWO_DIFFER \
    "ERROR: \"%s\" and \"%s\" are both where entry \"%s\" is extracted, and they differ; not packed.\n"
#define QUARRY_ERROR_PACK_ONE_ON_WINDOWS "ERROR: \"%s\" and \"%s\" are one file on Windows; not packed.\n"
#define QUARRY_ERROR_PACK_ONE_WITH_ENTRY \
    "ERROR: \"%s\" and the entry \"%s\" of LAB archive [%s] are one file on Windows; not packed.\n"
#define QUARRY_ERROR_PACK_TOO_BIG "ERROR: \"%s\" holds %llu bytes, more than the 4294967295 an entry can hold; not packed.\n"
#define QUARRY_ERROR_VIMA_TOO_LONG "ERROR: \"%s\" holds more audio than one MCMP container can; not packed.\n"
#define QUARRY_ERROR_PACK_NEW "ERROR: \"%s\" is no entry of LAB archive [%s]; not packed (--no-new).\n"
#define QUARRY_ERROR_PACK_NO_ROOM_FOR_NAMES \
    "ERROR: The name table of LAB archive [%s] ends inside a name, so no entry can be added to it.\n"
#define QUARRY_ERROR_PACK_NAMELESS                                                                       \
    "ERROR: Entry %lu of LAB archive [%s] has no name inside the name table and would take an added one, " \
    "so no entry can be added to it.\n"
#define QUARRY_ERROR_ARCHIVE_TOO_BIG \
    "ERROR: The archive would hold %llu bytes, more than the 4294967295 a LAB archive can address; no archive written.\n"
#define QUARRY_ERROR_CHANGED_SIZE "ERROR: \"%s\" changed size while it was packed; no archive written.\n"
#define QUARRY_ERROR_PACK_READ "ERROR: Unable to read \"%s\" while it was packed; no archive written.\n"
#define QUARRY_ERROR_OLD_CHANGED "ERROR: LAB archive [%s] changed while it was packed from; no archive written.\n"
#define QUARRY_ERROR_PACK_NO_MEMORY "ERROR: Not enough memory to pack [%s]; no archive written.\n"
#define QUARRY_ERROR_PACK_CREATE "ERROR: Unable to create LAB archive [%s].\n"
#define QUARRY_ERROR_PACK_WRITE "ERROR: Unable to write LAB archive [%s]; no archive written.\n"
#define QUARRY_ERROR_PACK_REFUSED "ERROR: %lu files cannot be packed; no archive written.\n"
#define QUARRY_ERROR_PACK_REFUSED_ONE "ERROR: %lu file cannot be packed; no archive written.\n"
