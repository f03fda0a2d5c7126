"""bench-vm's parts: kernel modules, the initramfs, the scratch disk, one QEMU boot."""
