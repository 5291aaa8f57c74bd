#!/usr/bin/env python3
"""Plants faults in the qemu-virt drivers' use of ZelSys, one at a time, and
checks that their host tests catch each: the source is changed, the test
rebuilt and run, and the source put back whatever happens.

usage: samples/virt/test/planted_faults.py [BUILD_DIR] [NAME-FILTER...]

BUILD_DIR is a host build for the qemu-virt board (default build-board-qemu-virt,
the preset board-qemu-virt).
Exit status: 0 when every fault was caught, 1 otherwise. It rebuilds three
test binaries per fault, so it is not part of the test run.
"""
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

CASES = {
 "missing clean before DMA": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  if (VirtDmaToDevice(Services, &gCfg.Descriptor) != RES_OK ||
      VirtDmaToDevice(Services, Target) != RES_OK) {
    return RES_FAIL;
  }""", "", "virt_fw_cfg_test"),
 "missing clean of the descriptor only": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  if (VirtDmaToDevice(Services, &gCfg.Descriptor) != RES_OK ||
      VirtDmaToDevice(Services, Target) != RES_OK) {""", """  if (VirtDmaToDevice(Services, Target) != RES_OK) {""", "virt_fw_cfg_test"),
 "missing invalidate after": ("samples/virt/fw_cfg/fw_cfg_driver.c",
   """  return VirtDmaFromDevice(Services, Target, Offset, Length);
}""", """  return RES_OK;
}""", "virt_fw_cfg_test"),
 "unpadded buffer (memory object's 32-byte pool region)": ("samples/virt/common/virt_driver.c",
   """  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block) != RES_OK || Block == NULL) {
    return RES_FAIL;
  }
  const uintptr_t Start = ((uintptr_t)Block + Alignment - 1) & ~((uintptr_t)Alignment - 1);
  /* The processor sees memory at the address the device uses; the memory
   * object records both. */
  if (Funcs->CreateMemObject(MEM_ATTR_GIVEN_ADDR, (uint64_t)Start, (uint64_t)Start, Length,
                             &Buffer->Object, &Buffer->Storage.Object) != RES_OK) {
    Funcs->Free(Block);
    return RES_FAIL;
  }""", """  const uint32_t Length = Bytes;
  void *Block = NULL;
  if (Funcs->CreateMemObject(0, MEM_ADDR_UNSPECIFIED, MEM_ADDR_UNSPECIFIED, Length,
                             &Buffer->Object, &Buffer->Storage.Object) != RES_OK) {
    return RES_FAIL;
  }
  const uintptr_t Start = (uintptr_t)Buffer->Storage.Object.VirtualAddress;""", "virt_fw_cfg_test"),
 "unpadded length (aligned start, length not rounded)": ("samples/virt/common/virt_driver.c",
   """  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block)""", """  const uint32_t Length = Bytes;
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block)""", "virt_fw_cfg_test"),
 "line size fixed at 64": ("samples/virt/common/virt_driver.c",
   """uint32_t VirtDmaGranule(void) { return VirtDataCacheLine(); }""", """uint32_t VirtDmaGranule(void) { return 64; }""", "virt_fw_cfg_test"),
 "RTC alarm on the busy-wait's 19.2 MHz": ("samples/virt/pl031/pl031_driver.c",
   """  const uint64_t Frequency = VirtCounterFrequency();
  if (Frequency == 0) {""", """  const uint64_t Frequency = 19200000u;
  if (Frequency == 0) {""", "virt_pl031_test"),
 "RTC alarm timed by counting busy-waits": ("samples/virt/pl031/pl031_driver.c",
   """    if (VirtCounterTicks() - Start > Limit) {""",
   """    if ((uint64_t)Polls * Frequency / 100u > Limit) {""", "virt_pl031_test"),
 "virtio: no clean before notify": ("samples/virt/virtio_console/virtio_console_driver.c",
   """  if (VirtDmaToDevice(Services, &gConsole.Data) != RES_OK ||""", """  if (""", "virt_virtio_console_test"),
}

def main():
    args = sys.argv[1:]
    build = "build-board-qemu-virt"
    if args and os.path.isdir(os.path.join(ROOT, args[0])):
        build = args.pop(0)
    missed = 0
    for name, (path, old, new, target) in CASES.items():
        if args and not any(word in name for word in args):
            continue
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
            built = subprocess.run(["cmake", "--build", build, "-j2", "--target", target], cwd=ROOT,
                                   capture_output=True, text=True)
            if built.returncode != 0:
                print("%-55s does not build:\n%s" % (name, built.stdout[-2000:]))
                missed += 1
                continue
            ran = subprocess.run([os.path.join(build, target)], cwd=ROOT, capture_output=True,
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
    targets = sorted({case[3] for case in CASES.values()})
    subprocess.run(["cmake", "--build", build, "-j2", "--target"] + targets, cwd=ROOT,
                   capture_output=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
