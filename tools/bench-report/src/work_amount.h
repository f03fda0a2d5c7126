// The amount of work behind a size bench.elf prints rounded down to its
// unit: the disk benchmark's size in whole MiB and the many-file stress's
// file size in whole KiB, so that `--size 64K` and `--size 1000K` both read
// size=0MiB. A work key must not let two such runs pass for the same work.
#pragma once

#include <string>
#include <vector>

#include "record.h"

namespace bench_report {

// The text a work key shows for field `f` of work line `r`: the field as
// printed (`printed`) when it is no rounded size, when its amount is a
// whole number of its unit, or when nothing tells the amount; otherwise the
// exact amount, "size=64KiB", "fsize=6000B". The amount comes from the
// words the run's provenance line says bench.elf was given (`bench_args`,
// nullptr when there are none), else from the line's rate times its span,
// where that settles it beyond the rounding of the rate. A size the rate
// shows rounded but allows more than one whole KiB of, and a size printed
// as 0 that neither tells, are unknown work: "size=0MiB?" (see also
// bounded_size_text and stress_work_text).
std::string size_field_text(const Record& r, const Field& f, const std::vector<std::string>* bench_args,
                            const std::string& printed);

// The many-file stress's work once its run has ended, "files=64 iters=3
// fsize=5KiB bs=4096" as its setup line printed it: marked unknown,
// "fsize=5KiB?", when its write rate times its span says the file size is
// no whole KiB (the run wrote each file whole: no open or write error).
// `write_mib_s` and `elapsed_ms` are the run's figures.
std::string stress_work_text(const std::string& work, double write_mib_s, double elapsed_ms);

// What a disk line's rate times its span allow of the bytes behind its
// printed size, [low, high]; `told` false when they tell nothing (a span of
// 0 ms prints a rate of 0.00). The write and the read of one run move the
// same bytes: their bounds narrow each other.
struct ByteBounds {
    double low = 0.0;
    double high = 0.0;
    bool told = false;
};
ByteBounds rate_bounds(const Record& r, const Field& f);
void narrow(ByteBounds& into, const ByteBounds& by);

// The text the arguments give field `f` of line `r` (as size_field_text);
// false when they tell nothing of it.
bool size_from_arguments(const Record& r, const Field& f, const std::vector<std::string>* bench_args,
                         const std::string& printed, std::string& text);

// The text bounds on its bytes give a rounded size field: printed when a
// whole number of its unit lies within them, the amount when they allow
// one whole KiB only, else unknown ("size=0MiB?"); a size printed as 0
// without bounds is unknown too.
std::string bounded_size_text(const Record& r, const Field& f, const ByteBounds& b,
                              const std::string& printed);

// Whether every amount of a work is known (no field marked unknown).
bool work_known(const std::string& work);

}  // namespace bench_report
