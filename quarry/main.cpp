// quarry: writes every entry of a LAB archive into a file of its own.
//
// usage: quarry labfile [targetdir]

#include "console.h"
#include "constants.h"
#include "extract.h"
#include "texts.h"
#include "vima.h"

int main(int argc, char** argv)
{
    vima_reset();
    console_init();
    console_print(QUARRY_BANNER);
    if (argc < 2) {
        console_print(QUARRY_USAGE);
        return EXIT_STATUS_USAGE;
    }
    char prefix[PATH_BUFFER_SIZE] = {};
    if (argc > 2 && !lab_prepare_target(argv[2], prefix))
        return console_exit_status();
    lab_extract_archive(argv[1], prefix);
    return console_exit_status();
}
