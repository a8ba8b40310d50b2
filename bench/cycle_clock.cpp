#include "cycle_clock.h"

#include <chrono>
#include <cstdint>

namespace {

// Additions per second of one dependent chain. The chain's counter is a
// register of the machine's width, 32 bits on i686, 64 on x86-64.
double clock_rate()
{
    constexpr uint32_t ROUNDS = 1 << 20;   // 16 additions each
    uintptr_t x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < ROUNDS; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
#elif defined(__aarch64__)
        __asm__ volatile("add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
                         "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
                         "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
                         "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1"
                         : "+r"(x));
#else
        // No chain of known cost: the figure is then only roughly a clock.
        volatile uintptr_t sink = x + 16;
        x = sink;
#endif
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(x) / seconds;
}

}  // namespace

double calibrated_clock()
{
    double best = 0;
    for (int i = 0; i < 5; ++i) {
        const double rate = clock_rate();
        best = rate > best ? rate : best;
    }
    return best;
}
