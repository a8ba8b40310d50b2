// Writes the demo LAB archive to the path given as the only argument.
#include "demo_archive.h"
#include "fs.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::printf("usage: make_demo archive.lab\n");
        return 2;
    }
    try {
        write_file(argv[1], build_demo_archive());
    } catch (const std::exception& failure) {
        std::printf("make_demo: %s\n", failure.what());
        return 1;
    }
    std::printf("Wrote the demo archive %s\n", argv[1]);
    return 0;
}
