/* DMA buffers (zelsys_hw/dma.h). */
#include "zelsys_hw/dma.h"

#include "zelsys_hw/format.h"
#include "zelsys_hw/registers.h"

/* Prepares memory that the processor and a device both use, and keeps the two views of it in step.
   A buffer is either allocated here, aligned and in whole cache lines, or borrowed from a caller
   on a coherent device. Data for the device is cleaned from the cache before the device is
   started, and data from it is invalidated before the processor reads it. Both directions share
   one range check, which turns into no cache work when the buffer is coherent. */
static int PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

/* excerpt: begin dma-alloc */
ZelSysResult ZelHwDmaAlloc(const ZelSysFuncTable *Funcs, uint32_t Bytes, uint32_t Alignment,
                           ZelHwDmaBuffer *Buffer) {
  /* Cleared first, so that after a failure Block is NULL: freeing the buffer then does nothing and
     cache calls on it fail. */
  ZelHwFillBytes(Buffer, 0, sizeof *Buffer);
  const uint32_t Line = ZelHwCacheLine();
  if (Alignment < Line) {
    Alignment = Line;
  }
  /* The masks below work only for powers of two. The two limits keep Length + Alignment - 1 within
     32 bits. */
  if (!PowerOfTwo(Line) || !PowerOfTwo(Alignment) || Bytes == 0 || Bytes > 0x40000000u ||
      Alignment > 0x40000000u) {
    return RES_FAIL;
  }
  /* Whole lines from an aligned start: the pool block holds the buffer and
   * the slack before its start, and no other data shares its lines. The
   * 32-byte alignment of a memory object's own region would not do. */
  const uint32_t Length = (Bytes + Line - 1) & ~(Line - 1);
  void *Block = NULL;
  if (Funcs->Alloc(Length + Alignment - 1, &Block) != RES_OK || Block == NULL) {
    return RES_FAIL;
  }
  /* Rounds up within the slack: with Alignment 64, a block at 0x1010 gives a start of 0x1040. */
  const uintptr_t Start = ((uintptr_t)Block + Alignment - 1) & ~((uintptr_t)Alignment - 1);
  /* The processor sees memory at its physical address; the memory object
   * records both. */
  MemoryObjectInfo Info;
  if (Funcs->CreateMemObject(MEM_ATTR_GIVEN_ADDR, (uint64_t)Start, (uint64_t)Start, Length,
                             &Buffer->Object, &Buffer->Storage.Object) != RES_OK ||
      Funcs->GetMemObjectInfo(Buffer->Object, &Info) != RES_OK) {
    Funcs->Free(Block);
    ZelHwFillBytes(Buffer, 0, sizeof *Buffer);
    return RES_FAIL;
  }
  Buffer->Address = (uint8_t *)Start;
  Buffer->Length = Length;
  Buffer->Line = Line;
  Buffer->Device = ZelHwBusAddress((const void *)(uintptr_t)Info.PhysicalAddress, Length);
  /* Start may lie inside the block, so the pointer the allocator returned is kept for Free. */
  Buffer->Block = Block;
  ZelHwFillBytes(Buffer->Address, 0, Length);
  return RES_OK;
}
/* excerpt: end dma-alloc */

ZelSysResult ZelHwDmaAllocFor(const ZelSysFuncTable *Funcs, const ZelHwResources *Resources,
                              uint32_t Bytes, uint32_t Alignment, ZelHwDmaBuffer *Buffer) {
  const ZelSysResult Result = ZelHwDmaAlloc(Funcs, Bytes, Alignment, Buffer);
  if (Result == RES_OK && Resources != NULL && Resources->DmaCoherent) {
    Buffer->Coherent = 1;
  }
  return Result;
}

ZelSysResult ZelHwDmaBorrow(const ZelHwResources *Resources, void *Address, uint32_t Bytes,
                            ZelHwDmaBuffer *Buffer) {
  ZelHwFillBytes(Buffer, 0, sizeof *Buffer);
  /* A caller's memory may share cache lines with other data, so it is taken only where no cache
     commands are needed. */
  if (Resources == NULL || !Resources->DmaCoherent || Address == NULL || Bytes == 0) {
    return RES_FAIL;
  }
  Buffer->Address = (uint8_t *)Address;
  Buffer->Length = Bytes;
  Buffer->Line = ZelHwCacheLine();
  Buffer->Device = ZelHwBusAddress(Address, Bytes);
  Buffer->Block = Address; /* the memory it lies in: the caller's */
  Buffer->Coherent = 1;
  Buffer->Borrowed = 1;
  return RES_OK;
}

void ZelHwDmaFree(const ZelSysFuncTable *Funcs, ZelHwDmaBuffer *Buffer) {
  /* Borrowed memory stays with its caller. Clearing the record afterwards makes a second call
     harmless. */
  if (Buffer->Block != NULL && !Buffer->Borrowed) {
    Funcs->Free(Buffer->Block);
  }
  ZelHwFillBytes(Buffer, 0, sizeof *Buffer);
}

/* CacheCommand over the lines of [Offset, Offset + Length). */
static ZelSysResult Lines(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *Buffer,
                          uint32_t Command, uint32_t Offset, uint32_t Length) {
  /* Offset is checked first so that the subtraction cannot wrap. */
  if (Buffer->Block == NULL || Offset > Buffer->Length || Length > Buffer->Length - Offset) {
    return RES_FAIL;
  }
  if (Length == 0 || Buffer->Coherent) {
    return RES_OK;
  }
  const uint32_t Line = Buffer->Line;
  /* Widens the range to whole lines: with 64-byte lines, offset 70 and length 10 become 64 to 128. */
  const uint32_t First = Offset & ~(Line - 1);
  const uint32_t End = (Offset + Length + Line - 1) & ~(Line - 1);
  return Funcs->CacheCommand(Command, (uintptr_t)Buffer->Address + First, End - First);
}

ZelSysResult ZelHwDmaToDevice(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *Buffer,
                              uint32_t Offset, uint32_t Length) {
  return Lines(Funcs, Buffer, CACHE_CMD_CLEAN, Offset, Length);
}

ZelSysResult ZelHwDmaFromDevice(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *Buffer,
                                uint32_t Offset, uint32_t Length) {
  return Lines(Funcs, Buffer, CACHE_CMD_INVALIDATE, Offset, Length);
}

ZelSysResult ZelHwDmaStart32(const ZelSysFuncTable *Funcs, const ZelHwDmaBuffer *const *Buffers,
                             uint32_t Count, uintptr_t Doorbell, uint32_t Value) {
  /* Each buffer is cleaned over its full length before the doorbell is written, or the device
     could fetch stale memory. One failure leaves the doorbell untouched. */
  for (uint32_t Index = 0; Index < Count; ++Index) {
    if (ZelHwDmaToDevice(Funcs, Buffers[Index], 0, Buffers[Index]->Length) != RES_OK) {
      return RES_FAIL;
    }
  }
  ZelHwDoorbell32(Doorbell, Value);
  return RES_OK;
}
