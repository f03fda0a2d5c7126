// Stand-ins for the five benchmarks in the command-line fuzzer's build of
// main: each records that it was chosen and with which settings, and does
// nothing else.  Included by main.cpp just before main when the build
// defines BENCH_STUBS_HEADER as this file.
#pragma once

enum stub_bench { STUB_CPU = 1, STUB_RAM, STUB_DISK, STUB_STRESS, STUB_SMP };

struct stub_call {
    stub_bench which;
    const char* path;
    uint64_t bytes;
    int count;
    int iters;
    int bs;
    int secs;
    int report_ms;
    bool keep;
};

struct stub_log {
    int n;
    stub_call calls[8];
};

// The one log of the run in progress; the fuzz target clears it.
static stub_log* stub_log_of_run()
{
    static stub_log log;
    return &log;
}

static stub_call* stub_record(stub_bench which)
{
    stub_log* log = stub_log_of_run();
    stub_call* c = &log->calls[log->n < 8 ? log->n : 7];
    if (log->n < 8)
        log->n++;
    memset(c, 0, sizeof *c);
    c->which = which;
    return c;
}

static void stub_cpu()
{
    stub_record(STUB_CPU);
}

static void stub_ram()
{
    stub_record(STUB_RAM);
}

static void stub_disk(const char* path, uint64_t total_bytes, int bs, bool keep_file)
{
    stub_call* c = stub_record(STUB_DISK);
    c->path = path;
    c->bytes = total_bytes;
    c->bs = bs;
    c->keep = keep_file;
}

static void stub_disk_stress(const char* base_path, int file_count, int iters,
                             uint64_t file_size, int bs, bool keep_files)
{
    stub_call* c = stub_record(STUB_STRESS);
    c->path = base_path;
    c->count = file_count;
    c->iters = iters;
    c->bytes = file_size;
    c->bs = bs;
    c->keep = keep_files;
}

static void stub_smp(int workers, int secs, int report_ms)
{
    stub_call* c = stub_record(STUB_SMP);
    c->count = workers;
    c->secs = secs;
    c->report_ms = report_ms;
}

#define bench_cpu stub_cpu
#define bench_ram stub_ram
#define bench_disk stub_disk
#define bench_disk_stress stub_disk_stress
#define bench_smp stub_smp
