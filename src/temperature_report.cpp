// SPDX-License-Identifier: MIT
//
// temperature_report: print five fixed Fahrenheit readings and their Celsius values.
//
// Every byte of the output is fixed when the program is built: arguments are ignored,
// standard input is never read and the locale is never set.  The only thing a run can
// change is whether standard output accepts the report; a failed write or close is reported
// on standard error and in the exit status.
//
// Only the C library's headers are included, so the same source builds against glibc, musl
// and the Windows CRT, and the program starts as fast as one written in C.

#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct reading {
    const char *label; // UTF-8, written unchanged
    float fahrenheit;
};

constexpr reading readings[] = {
    {"ΞΑΝΘΗ", 65.0F},
    {"ΘΕΣΣΑΛΟΝΙΚΗ", 63.0F},
    {"ΑΘΗΝΑ", 72.0F},
    {"ΧΑΝΙΑ", 71.0F},
    {"ΤΟΠΟΣ ΚΑΤΑΓΟΓΗΣ:ΘΕΣΣΑΛΟΝΙΚΗ", 63.0F},
};

constexpr float freezing_point_fahrenheit = 32.0F;
constexpr double fahrenheit_degrees_per_celsius_degree = 1.8;

// The difference is taken in single precision and divided in double precision; the
// quotient is rounded back to single precision.  The printed values depend on exactly
// these steps, so none of them may be merged or widened.
constexpr float fahrenheit_to_celsius(float fahrenheit)
{
    const float above_freezing = fahrenheit - freezing_point_fahrenheit;
    return static_cast<float>(static_cast<double>(above_freezing) /
                              fahrenheit_degrees_per_celsius_degree);
}

// Printed values are truncated toward zero, not rounded: 21.67 prints as 21.
constexpr int32_t printed_fahrenheit(const reading &entry)
{
    return static_cast<int32_t>(entry.fahrenheit);
}

constexpr int32_t printed_celsius(const reading &entry)
{
    return static_cast<int32_t>(fahrenheit_to_celsius(entry.fahrenheit));
}

constexpr bool prints(const reading &entry, int32_t fahrenheit, int32_t celsius)
{
    return printed_fahrenheit(entry) == fahrenheit && printed_celsius(entry) == celsius;
}

static_assert(sizeof readings / sizeof readings[0] == 5);
static_assert(prints(readings[0], 65, 18));
static_assert(prints(readings[1], 63, 17));
static_assert(prints(readings[2], 72, 22));
static_assert(prints(readings[3], 71, 21));
static_assert(prints(readings[4], 63, 17));

constexpr const char *program_name = "temperature_report";

} // namespace

int main()
{
    // The stream holds the whole report (far less than BUFSIZ) until the end, in a buffer of the
    // program's own, so that it leaves in one write whatever standard output is and whatever
    // memory is left: on its own, a C library writes a terminal a line at a time, sizes its
    // buffer by a file's block size, and writes a byte at a time when it cannot allocate one.
    // Should the C library refuse the buffer, the report still goes out whole, in more writes.
    static char output_buffer[BUFSIZ];
    static_cast<void>(setvbuf(stdout, &output_buffer[0], _IOFBF, sizeof output_buffer));

    for (const reading &entry : readings) {
        if (printf("%s: %" PRId32 " %" PRId32 "\n", entry.label, printed_fahrenheit(entry),
                   printed_celsius(entry)) < 0) {
            break; // the stream's error flag stays set and is reported below
        }
    }

    // The report leaves in the flush, which tells of a failed write; some file systems (NFS, a
    // full quota) tell only at the close.  The close alone would not do: the Windows CRT under
    // wine reports no error of the flush it makes itself.
    const bool write_failed = fflush(stdout) != 0 || ferror(stdout) != 0;
    const int write_error = errno;
    const bool close_failed = fclose(stdout) != 0;
    if (write_failed || close_failed) {
        // If standard error fails as well, the status is all that is left to tell.
        static_cast<void>(fprintf(stderr, "%s: write error: %s\n", program_name,
                                  strerror(write_failed ? write_error : errno)));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
