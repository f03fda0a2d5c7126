// The usage text, byte for byte, as every help word and unknown mode prints it.
#pragma once

inline const char* const USAGE_TEXT =
    "Usage:\n"
    "  bench.elf [all|cpu|ram|disk|disk-stress|smp] [opts]\n"
    "  opts: --file PATH --size N --bs N --files N --iters N --fsize N --keep\n"
    "        --workers N --secs N --report N(ms)\n"
    "Examples:\n"
    "  bench.elf all\n"
    "  bench.elf disk --file /disk/disk0/bench.bin --size 64M --bs 64K\n"
    "  bench.elf disk-stress --file /disk/disk0/bench --files 96 --iters 4 --fsize 64K --bs 4K\n"
    "  bench.elf smp --workers 6 --secs 10 --report 1000\n"
    "  note: /tmp is RAMFS (not persistent disk)\n";
