#!/usr/bin/env python3
"""Plants faults in the qemu-virt drivers and in the kit's hardware layer
(kit/hw) they use, one at a time, and checks that the host tests catch each: the source is changed, the test
rebuilt and run, and the source put back whatever happens.

usage: samples/virt/test/planted_faults.py [BUILD_DIR] [--quick] [NAME-FILTER...]

BUILD_DIR is a host build for the qemu-virt board (default build-board-qemu-virt,
the preset board-qemu-virt).
Exit status: 0 when every fault was caught, 1 otherwise. Each fault rebuilds
one test binary; --quick plants only a few faults, one of each kind (the
layer's clean, a driver's invalidate, a notify before DRIVER_OK, a wait on
the wrong clock): the test command runs that (test virt.planted_faults, run
on its own, since the binaries it rebuilds are the other tests').
"""
import os
import signal
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

CASES = {
 "missing clean before DMA (layer's hand-over)": ("kit/hw/src/dma.c",
   """    if (ZelHwDmaToDevice(Funcs, Buffers[Index], 0, Buffers[Index]->Length) != RES_OK) {
      return RES_FAIL;
    }""", """    (void)Funcs;
    (void)Buffers;""", "virt_fw_cfg_test"),
 "missing clean of the descriptor only": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  const ZelHwDmaBuffer *const Handed[] = {&gCfg.Descriptor, Target};""",
   """  const ZelHwDmaBuffer *const Handed[] = {Target, Target};""", "virt_fw_cfg_test"),
 "missing invalidate after": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  return ZelHwDmaFromDevice(Services, Target, Offset, Length);
}""", """  return RES_OK;
}""", "virt_fw_cfg_test"),
 "unpadded buffer (memory object's 32-byte pool region)": ("kit/hw/src/dma.c",
   """  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block) != RES_OK || Block == NULL) {
    return RES_FAIL;
  }
  const uintptr_t Start = ((uintptr_t)Block + Alignment - 1) & ~((uintptr_t)Alignment - 1);""",
   """  const uint32_t Length = Bytes;
  void *Block = NULL;
  if (Funcs->Alloc(Length + 31, &Block) != RES_OK || Block == NULL) {
    return RES_FAIL;
  }
  const uintptr_t Start = ((uintptr_t)Block + 31) & ~(uintptr_t)31;""", "virt_fw_cfg_test"),
 "unpadded length (aligned start, length not rounded)": ("kit/hw/src/dma.c",
   """  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);""",
   """  const uint32_t Length = Bytes;""", "virt_fw_cfg_test"),
 "line size fixed at 64": ("kit/hw/src/dma.c",
   """  const uint32_t Line = ZelHwCacheLine();""", """  const uint32_t Line = 64;""", "virt_fw_cfg_test"),
 "DMA restarted after a time-out": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  if (gCfg.DmaBroken) {
    ZelHwLog(""", """  gCfg.DmaBroken = 0;
  if (gCfg.DmaBroken) {
    ZelHwLog(""", "virt_fw_cfg_test"),
 "RTC alarm on the busy-wait's 19.2 MHz": ("samples/virt/pl031/pl031_driver.c",
   """  const uint64_t Frequency = ZelHwCounterFrequency();
  if (Frequency == 0) {""", """  const uint64_t Frequency = 19200000u;
  if (Frequency == 0) {""", "virt_pl031_test"),
 "RTC alarm timed by counting busy-waits": ("samples/virt/pl031/pl031_driver.c",
   """    if (ZelHwCounterTicks() - Start > Limit) {""",
   """    if ((uint64_t)Polls * Frequency / 100u > Limit) {""", "virt_pl031_test"),
 "RTC alarm armed without clearing an earlier status": ("samples/virt/pl031/pl031_driver.c",
   """  WriteRegister(PL031_ICR, 1);
  const uint32_t ArmedAt""", """  const uint32_t ArmedAt""", "virt_pl031_test"),
 "virtio: no clean of the buffers before notify": ("kit/hw/src/virtio.c",
   """    if (Segment->Length == 0 ||
        Maintain(Queue, Segment->Buffer, Segment->Offset, Segment->Length, 1) != RES_OK) {""",
   """    if (Segment->Length == 0) {""", "virt_virtio_console_test"),
 "virtio: no invalidate of a device-writable buffer": ("kit/hw/src/virtio.c",
   """    if (Taken->Buffer != NULL &&
        Maintain(Queue, Taken->Buffer, Taken->Offset, Taken->Length, 0) != RES_OK) {""",
   """    if (Taken->Buffer == NULL && Taken->Length == 1) {""", "zelsys_hw_test"),
 "virtio: rings cleaned before the available index moves": ("kit/hw/src/virtio.c",
   """  Queue->NextAvail = (uint16_t)(Queue->NextAvail + 1); /* wraps at 65,536 */
  Ring[1] = Queue->NextAvail;
  /* Descriptors and available ring to memory, after their last write and
   * before the doorbell. */
  if (Maintain(Queue, &Queue->Ring, 0, Queue->AvailOffset + 6u + 2u * Queue->Size, 1) != RES_OK) {
    return RES_FAIL;
  }""",
   """  if (Maintain(Queue, &Queue->Ring, 0, Queue->AvailOffset + 6u + 2u * Queue->Size, 1) != RES_OK) {
    return RES_FAIL;
  }
  Queue->NextAvail = (uint16_t)(Queue->NextAvail + 1); /* wraps at 65,536 */
  Ring[1] = Queue->NextAvail;""", "zelsys_hw_test"),
 "virtio: a used element's id taken without a chain in flight": ("kit/hw/src/virtio.c",
   """  if (Id >= Queue->Size || Queue->ChainLength[Id] == 0) {""",
   """  if (Id >= Queue->Size) {""", "zelsys_hw_test"),
 "virtio: DRIVER_OK never set, the console notifies all the same": (
   "samples/virt/virtio_console/virtio_console_driver.c",
   """  return ZelHwVirtioReady(&gConsole.Transport);""", """  return RES_OK;""",
   "virt_virtio_console_test"),
 "dma: a coherent device's buffers cleaned all the same": ("kit/hw/src/dma.c",
   """  if (Length == 0 || Buffer->Coherent) {""", """  if (Length == 0) {""", "zelsys_hw_test"),
 "dma: a buffer for a device that is not coherent left uncleaned": ("kit/hw/src/dma.c",
   """  if (Result == RES_OK && Resources != NULL && Resources->DmaCoherent) {""",
   """  if (Result == RES_OK && Resources != NULL) {""", "zelsys_hw_test"),
 "poll: deadline converted at the board's 19.2 MHz": ("kit/hw/src/poll.c",
   """  return Scale(Microseconds, ZelHwCounterFrequency(), MICROSECONDS_PER_SECOND);""",
   """  return Scale(Microseconds, 19200000u, MICROSECONDS_PER_SECOND);""", "zelsys_hw_test"),
 "poll: no last read after the deadline": ("kit/hw/src/poll.c",
   """    const int Passed = ZelHwDeadlinePassed(&Deadline);
    const uint32_t Value = ZelHwRead32(Address);""",
   """    const uint32_t Value = ZelHwRead32(Address);
    const int Passed = ZelHwDeadlinePassed(&Deadline);""", "zelsys_hw_test"),
 "virtio: available index that does not wrap": ("kit/hw/src/virtio.c",
   """  Queue->NextAvail = (uint16_t)(Queue->NextAvail + 1); /* wraps at 65,536 */""",
   """  Queue->NextAvail = (uint16_t)(Queue->NextAvail == 0xFFFFu ? 0xFFFFu : Queue->NextAvail + 1u);""",
   "virt_virtio_console_test"),
 "virtio: a transport at status 3 taken as free": ("kit/hw/src/virtio.c",
   """  if (Status != 0) {
    ZelHwLog(Device->Funcs""", """  if (Status != 0 && Status != 3) {
    ZelHwLog(Device->Funcs""", "zelsys_hw_test"),
 "virtio: a failed transport (0x80) taken as free": ("kit/hw/src/virtio.c",
   """    if (Status == 0) {
      return RES_OK;""", """    if ((Status & 0x7Fu) == 0) {
      return RES_OK;""", "zelsys_hw_test"),
}

# One fault of each kind, for the test command.
QUICK = [
    "missing invalidate after",
    "virtio: rings cleaned before the available index moves",
    "virtio: DRIVER_OK never set",
    "RTC alarm on the busy-wait's 19.2 MHz",
]


def prebuilt_host_tree(build):
    """The host tree whose installed package BUILD links, or None when BUILD
    compiles the kit itself."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("ZELSYS_PREBUILT:"):
                    package = line.split("=", 1)[1].strip()
                    break
            else:
                return None
    except OSError:
        return None
    if not package:
        return None
    host = os.path.dirname(os.path.abspath(package))
    return host if os.path.isfile(os.path.join(host, "CMakeCache.txt")) else None


def main():
    # Stopped from outside (a time-out), the source is put back all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    args = sys.argv[1:]
    build = "build-board-qemu-virt"
    if args and os.path.isdir(os.path.join(ROOT, args[0])):
        build = os.path.join(ROOT, args.pop(0))
    if "--quick" in args:
        args.remove("--quick")
        args += QUICK
    # A board tree built on an installed package links the kit's layer from
    # it: a fault planted in kit/ is built and tested in the host tree that
    # made the package, where the layer's own test lives.
    host = prebuilt_host_tree(build)
    missed = 0
    rebuilt = {}
    for name, (path, old, new, target) in CASES.items():
        if args and not any(word in name for word in args):
            continue
        tree = build
        if host is not None and path.startswith("kit/"):
            if target != "zelsys_hw_test":
                print("%-55s skipped: the kit comes prebuilt into this tree" % name)
                continue
            tree = host
        rebuilt.setdefault(tree, set()).add(target)
        path = os.path.join(ROOT, path)
        with open(path) as source:
            original = source.read()
        if old not in original:
            print("%-55s the text to change is gone: update this script" % name)
            missed += 1
            continue
        try:
            with open(path, "w") as source:
                source.write(original.replace(old, new, 1))
            built = subprocess.run(["cmake", "--build", tree, "-j2", "--target", target], cwd=ROOT,
                                   capture_output=True, text=True)
            if built.returncode != 0:
                print("%-55s does not build:\n%s" % (name, built.stdout[-2000:]))
                missed += 1
                continue
            binary = os.path.join(tree, "kit", "hw", target) if target == "zelsys_hw_test" \
                else os.path.join(tree, target)
            ran = subprocess.run([binary], cwd=ROOT, capture_output=True,
                                 text=True)
            failed = sorted({line.split("]")[1].split(" (")[0].strip()
                             for line in ran.stdout.splitlines()
                             if line.startswith("[  FAILED  ]") and "listed below" not in line})
            caught = ran.returncode != 0
            missed += 0 if caught else 1
            print("%-55s %s %s" % (name, "caught by" if caught else "NOT CAUGHT", ", ".join(failed)))
        finally:
            with open(path, "w") as source:
                source.write(original)
    for tree, targets in rebuilt.items():
        subprocess.run(["cmake", "--build", tree, "-j2", "--target"] + sorted(targets), cwd=ROOT,
                       capture_output=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
