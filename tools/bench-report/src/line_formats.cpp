#include "line_formats.h"

namespace bench_report {

const std::vector<LineFormat>& line_formats() {
    static const std::vector<LineFormat> formats = {
        {"warning", "ramfs", false,
         "[bench] warning: '{file:s}' is on RAMFS (/tmp), this consumes RAM and may look like a leak"},

        {"cpu", "loop", false,
         "[bench][cpu] iterations={iterations:u} elapsed={elapsed:u:ms}ms throughput={throughput:f:Mops/s} Mops/s sink={sink:u}"},

        {"ram", "memcpy", false,
         "[bench][ram] memcpy size={size:u:MiB}MiB loops={loops:i} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s"},
        {"ram", "memset", false,
         "[bench][ram] memset size={size:u:MiB}MiB loops={loops:i} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s"},
        {"ram", "alloc-failed", true, "[bench][ram] alloc failed ({size:u:MiB} MiB x2)"},

        {"disk", "write", false,
         "[bench][disk] write file={file:s} size={size:u:MiB}MiB bs={bs:i:B} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s"},
        {"disk", "read", false,
         "[bench][disk] read  file={file:s} size={size:u:MiB}MiB bs={bs:i:B} elapsed={elapsed:u:ms}ms throughput={throughput:f:MiB/s} MiB/s"},
        // Right after the write line: the sync that ended the write span failed.
        {"disk", "sync-failed", true, "[bench][disk] sync failed", "write"},
        {"disk", "alloc-failed", true, "[bench][disk] alloc failed bs={bs:i:B}"},
        {"disk", "open-write-failed", true, "[bench][disk] open write failed: {file:s}"},
        {"disk", "write-failed", true, "[bench][disk] write failed at {at:u:B} bytes"},
        {"disk", "open-read-failed", true, "[bench][disk] open read failed: {file:s}"},
        {"disk", "read-error", true, "[bench][disk] read error at {at:u:B} bytes"},
        {"disk", "cleanup-warning", true, "[bench][disk] cleanup warning: could not remove {file:s}"},

        {"disk-stress", "setup", false,
         "[bench][disk-stress] files={files:i} iters={iters:i} fsize={fsize:u:KiB}KiB bs={bs:i:B} elapsed={elapsed:u:ms}ms"},
        // The program prints "read" twice on this line: first the rate, then
        // the amount read back. The amount is stored as read_total.
        {"disk-stress", "rates", false,
         "[bench][disk-stress] write={write:f:MiB/s} MiB/s read={read:f:MiB/s} MiB/s written={written:u:MiB}MiB read={read_total:u:MiB}MiB"},
        {"disk-stress", "errors", false,
         "[bench][disk-stress] errors open={open:i} write={write:i} read={read:i} verify={verify:i} unlink={unlink:i}"},
        // After the errors line, only when some file's sync failed: the rates
        // line before that and the setup line share the one span.
        {"disk-stress", "sync-failed", true, "[bench][disk-stress] sync failed files={files:i}", "rates",
         "errors"},
        {"disk-stress", "alloc-failed", true, "[bench][disk-stress] alloc failed"},

        {"smp", "start", false,
         "[bench][smp] workers={workers:i} started={started:i} duration={duration:i:s}s report={report:i:ms}ms"},
        {"smp", "progress", false,
         "[bench][smp] progress done={done:i}/{started:i} switches={switches:u} ipi_hits={ipi_hits:u} cpu0={cpu0:s} cpu1={cpu1:s}"},
        {"smp", "timeout", true, "[bench][smp] timeout waiting workers; forcing stop"},
        {"smp", "complete", false, "[bench][smp] complete workers={workers:i} elapsed={elapsed:u:ms}ms"},

        {"ram-delta", "delta", false,
         "[bench][ram-delta] before={before:u:kB} kB after={after:u:kB} kB delta={delta:i:kB} kB"},
        {"ram-delta", "unavailable", true, "[bench][ram-delta] unavailable (cannot read /proc/meminfo)"},
    };
    return formats;
}

}  // namespace bench_report
