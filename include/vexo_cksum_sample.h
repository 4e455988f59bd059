// Fixed sample sums of the disk boot partition's checksum file for entries
// that have no bytes to sample. The writer of "checksum.vexo" (the package
// builder) and the verifier must use the same four values.
//
// A real sample is the sum of at most four bytes, so it never exceeds 1020;
// the fixed sums lie above that and cannot be mistaken for a real sample.
#pragma once

enum : int {
    VEXO_CKSUM_SAMPLE_CHRDEV = 1021,  // character device
    VEXO_CKSUM_SAMPLE_BLKDEV = 1022,  // block device
    VEXO_CKSUM_SAMPLE_FIFO = 1023,    // FIFO
    VEXO_CKSUM_SAMPLE_EMPTY = 1024,   // empty regular file
};
