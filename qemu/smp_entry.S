/*
 * Entry of the secondary processors in the QEMU client's multi-processor
 * run (client_smp.c), their exception vectors, and the few instructions the
 * boot processor needs to start them.
 *
 * PSCI CPU_ON starts a processor at SmpSecondaryEntry at EL1 with its MMU
 * and caches off and x0 = its SmpCpu record, whose first words (SmpStart in
 * client_smp.c; offsets below) hold what the boot processor prepared. Until
 * the MMU is on, every data access is to Device memory: the code reads only
 * 8-byte aligned words of the record, which the boot processor cleaned to
 * the point of coherency, and touches no stack.
 */

/* SmpStart offsets; client_smp.c asserts them. */
#define START_MAIR 0
#define START_TCR 8
#define START_TTBR0 16
#define START_SCTLR 24
#define START_STACK 32
#define START_CONDUIT 40
#define START_FAULT_VECTOR 48
#define START_FAULT_ESR 56
#define START_FAULT_ELR 64
#define START_FAULT_FAR 72

/* PSCI CPU_OFF. */
#define PSCI_CPU_OFF_LO 0x0002
#define PSCI_CPU_OFF_HI 0x8400

        .text

/* Everything a processor may run before its MMU is on lies between
 * SmpCodeStart and SmpCodeEnd; the boot processor cleans that range. */
        .p2align 11
        .globl SmpCodeStart
SmpCodeStart:

/* Exception vectors: 16 entries of 128 bytes, 2048-byte aligned. Every
 * entry records its number (1 to 16) and the syndrome in the record that
 * TPIDR_EL1 points to, then the processor switches itself off: the boot
 * processor reports the fault instead of waiting for a processor that hangs. */
        .globl SmpVectors
SmpVectors:
        .irp entry, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
        .p2align 7
        mov x9, #\entry
        b SmpException
        .endr

SmpException:
        mrs x10, tpidr_el1
        cbz x10, 2f
        str x9, [x10, #START_FAULT_VECTOR]
        mrs x11, esr_el1
        str x11, [x10, #START_FAULT_ESR]
        mrs x11, elr_el1
        str x11, [x10, #START_FAULT_ELR]
        mrs x11, far_el1
        str x11, [x10, #START_FAULT_FAR]
        dsb sy
        ldr x11, [x10, #START_CONDUIT]
        movz x0, #PSCI_CPU_OFF_LO
        movk x0, #PSCI_CPU_OFF_HI, lsl #16
        cbnz x11, 1f
        hvc #0
        b 2f
1:      smc #0
2:      wfe
        b 2b

/* x0 = the processor's SmpCpu record. */
        .globl SmpSecondaryEntry
        .p2align 2
SmpSecondaryEntry:
        msr daifset, #0xf
        mov x19, x0
        msr tpidr_el1, x19
        adr x1, SmpVectors
        msr vbar_el1, x1
        /* Floating point and SIMD without traps (CPACR_EL1.FPEN = 0b11): the
         * driver's copy and fill routines use the SIMD registers. */
        mrs x1, cpacr_el1
        orr x1, x1, #(3 << 20)
        msr cpacr_el1, x1
        isb
        /* The boot processor's translation: the firmware maps memory one to
         * one, so the same tables serve every processor. */
        ldr x1, [x19, #START_MAIR]
        msr mair_el1, x1
        ldr x1, [x19, #START_TCR]
        msr tcr_el1, x1
        ldr x1, [x19, #START_TTBR0]
        msr ttbr0_el1, x1
        isb
        tlbi vmalle1
        ic iallu
        dsb nsh
        isb
        /* MMU, data and instruction caches on, as on the boot processor. */
        ldr x1, [x19, #START_SCTLR]
        msr sctlr_el1, x1
        isb
        msr spsel, #1
        ldr x1, [x19, #START_STACK]
        mov sp, x1
        mov x29, xzr
        mov x30, xzr
        mov x0, x19
        bl SmpSecondaryMain
        /* SmpSecondaryMain ends with PSCI CPU_OFF and does not return. */
3:      wfe
        b 3b

        .globl SmpCodeEnd
SmpCodeEnd:

/* uint64_t SmpPsciHvc(uint64_t Function, uint64_t A1, uint64_t A2, uint64_t A3)
 * and the same through SMC: one PSCI call, the result in x0. */
        .globl SmpPsciHvc
        .p2align 2
SmpPsciHvc:
        hvc #0
        ret

        .globl SmpPsciSmc
        .p2align 2
SmpPsciSmc:
        smc #0
        ret

/* void SmpReadTranslation(SmpStart *Start): this processor's MAIR_EL1,
 * TCR_EL1, TTBR0_EL1 and SCTLR_EL1 into the record. */
        .globl SmpReadTranslation
        .p2align 2
SmpReadTranslation:
        mrs x1, mair_el1
        str x1, [x0, #START_MAIR]
        mrs x1, tcr_el1
        str x1, [x0, #START_TCR]
        mrs x1, ttbr0_el1
        str x1, [x0, #START_TTBR0]
        mrs x1, sctlr_el1
        str x1, [x0, #START_SCTLR]
        ret

        .globl SmpReadMpidr
        .p2align 2
SmpReadMpidr:
        mrs x0, mpidr_el1
        ret

        .globl SmpReadCounter
        .p2align 2
SmpReadCounter:
        isb
        mrs x0, cntpct_el0
        ret

        .globl SmpReadCounterFrequency
        .p2align 2
SmpReadCounterFrequency:
        mrs x0, cntfrq_el0
        ret

/* void SmpCleanToPoc(const void *Start, uint64_t Length) and
 * SmpCleanInvalidateToPoc: DC CVAC / DC CIVAC over every data-cache line
 * that the range touches, then DSB SY. */
        .macro DCACHE_RANGE name, op
        .globl \name
        .p2align 2
\name:
        add x1, x0, x1
        mrs x2, ctr_el0
        ubfx x2, x2, #16, #4
        mov x3, #4
        lsl x3, x3, x2
        sub x4, x3, #1
        bic x0, x0, x4
1:      cmp x0, x1
        b.hs 2f
        dc \op, x0
        add x0, x0, x3
        b 1b
2:      dsb sy
        ret
        .endm

        DCACHE_RANGE SmpCleanToPoc, cvac
        DCACHE_RANGE SmpCleanInvalidateToPoc, civac
