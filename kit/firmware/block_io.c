/* The block I/O protocol over a driver's callbacks (zelsys_fw/block_io.h). */
#include "zelsys_fw/block_io.h"

/* Puts a block I/O protocol in front of a driver's callbacks. The publish call fills the protocol,
   its media record and the callback table in one ZelSysFwBlockIo, then installs it and lets the
   firmware's drivers connect. Reads and writes pass CheckRequest, then the callback, then Finish,
   which settles the status the caller gets. The withdraw call shares Closing and MediaPresent with
   that path, so a request already inside a callback also learns that the disk went away. */
static const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID_INIT;

/* The cast holds only while Protocol is the first field of ZelSysFwBlockIo. */
static ZelSysFwBlockIo *IoOf(EFI_BLOCK_IO_PROTOCOL *This) { return (ZelSysFwBlockIo *)This; }

/* excerpt: begin block-rules */
/* The checks every read and write passes before the device sees it. */
static EFI_STATUS CheckRequest(const ZelSysFwBlockIo *Io, int Write, uint32_t MediaId, uint64_t Lba,
                               uint64_t BufferSize, const void *Buffer) {
  const EFI_BLOCK_IO_MEDIA *Media = &Io->Media;
  if (Io->Closing) {
    return EFI_DEVICE_ERROR;
  }
  if (!Media->MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Write && Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* Tested before size, range and alignment, so an empty request succeeds at any Lba. It also
     keeps Blocks - 1 below from wrapping. Callers test the size again to skip the device. */
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (BufferSize % Media->BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const uint64_t Blocks = BufferSize / Media->BlockSize;
  /* Compares by subtraction because Lba + Blocks could overflow. With LastBlock 99 and Lba 98, two
     blocks give 1 > 1 and pass, three give 2 > 1 and are refused. */
  if (Lba > Media->LastBlock || Blocks - 1 > Media->LastBlock - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  /* The mask works because publishing admits only powers of two. With IoAlign 512, address 0x1100
     leaves 0x100 and is refused. */
  if (Media->IoAlign > 1 && ((uintptr_t)Buffer & (Media->IoAlign - 1u)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
/* excerpt: end block-rules */

/* A callback's result as the caller sees it: a request the withdrawal
 * overtook failed, whatever the device said. */
static EFI_STATUS Finish(ZelSysFwBlockIo *Io, EFI_STATUS Status) {
  --Io->InFlight;
  /* MediaPresent is tested as well because a failed withdrawal clears Closing again, perhaps
     before an overtaken request returns. */
  return Io->Closing || !Io->Media.MediaPresent || EFI_ERROR(Status) ? EFI_DEVICE_ERROR
                                                                     : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId, uint64_t Lba,
                                    uint64_t BufferSize, void *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZelSysFwBlockIo *Io = IoOf(This);
  const EFI_STATUS Status = CheckRequest(Io, 0, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  ++Io->InFlight;
  /* The callback runs as an argument, so it has returned before Finish reads Closing and
     MediaPresent. */
  return Finish(Io, Io->Ops->Read(Io->Context, Lba, BufferSize, Buffer));
}

static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, uint32_t MediaId, uint64_t Lba,
                                     uint64_t BufferSize, void *Buffer) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZelSysFwBlockIo *Io = IoOf(This);
  const EFI_STATUS Status = CheckRequest(Io, 1, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  ++Io->InFlight;
  return Finish(Io, Io->Ops->Write(Io->Context, Lba, BufferSize, Buffer));
}

static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZelSysFwBlockIo *Io = IoOf(This);
  if (Io->Closing) {
    return EFI_DEVICE_ERROR;
  }
  if (!Io->Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  /* Read-only media has taken no writes through this protocol, so there is nothing to flush. */
  if (Io->Ops->Flush == NULL || Io->Media.ReadOnly) {
    return EFI_SUCCESS;
  }
  ++Io->InFlight;
  return Finish(Io, Io->Ops->Flush(Io->Context));
}

static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, uint8_t ExtendedVerification) {
  (void)ExtendedVerification;
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZelSysFwBlockIo *Io = IoOf(This);
  if (Io->Closing) {
    return EFI_DEVICE_ERROR;
  }
  if (Io->Ops->Reset == NULL) {
    return EFI_SUCCESS;
  }
  ++Io->InFlight;
  return Finish(Io, Io->Ops->Reset(Io->Context));
}

EFI_STATUS zelsys_fw_block_io_publish(ZelSysFwBlockIo *Io, EFI_BOOT_SERVICES *Boot,
                                      const ZelSysFwDisk *Disk, const ZelSysFwBlockOps *Ops,
                                      void *Context, uint64_t Base, uint64_t WindowSize) {
  /* Write may be missing only for a read-only disk, where CheckRequest refuses writes before the
     callback is reached. A zero BlockSize would divide by zero there, and a zero BlockCount would
     wrap LastBlock. For IoAlign, 512 & 511 is 0 and passes, while 48 & 47 is 32 and is refused. */
  if (Io == NULL || Boot == NULL || Disk == NULL || Ops == NULL || Ops->Read == NULL ||
      (Ops->Write == NULL && !Disk->ReadOnly) || Disk->BlockSize == 0 || Disk->BlockCount == 0 ||
      (Disk->IoAlign > 1 && (Disk->IoAlign & (Disk->IoAlign - 1u)) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  /* Guards a live disk from having its fields overwritten. It reads Handle, so the structure must
     be zeroed before its first use. */
  if (Io->Publication.Handle != NULL) {
    return EFI_ALREADY_STARTED;
  }
  EFI_BLOCK_IO_MEDIA *Media = &Io->Media;
  Media->MediaId = 0;
  Media->RemovableMedia = 0;
  Media->MediaPresent = 1;
  Media->LogicalPartition = 0;
  Media->ReadOnly = Disk->ReadOnly ? 1 : 0;
  Media->WriteCaching = Disk->WriteCaching ? 1 : 0;
  Media->BlockSize = Disk->BlockSize;
  Media->IoAlign = Disk->IoAlign;
  Media->LastBlock = Disk->BlockCount - 1;
  Media->LowestAlignedLba = 0;
  Media->LogicalBlocksPerPhysicalBlock = 1;
  Media->OptimalTransferLengthGranularity = 0;
  Io->Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Io->Protocol.Media = Media;
  Io->Protocol.Reset = Reset;
  Io->Protocol.ReadBlocks = ReadBlocks;
  Io->Protocol.WriteBlocks = WriteBlocks;
  Io->Protocol.FlushBlocks = FlushBlocks;
  Io->Ops = Ops;
  Io->Context = Context;
  Io->InFlight = 0;
  Io->Closing = 0;
  /* Comes after every field is set, since consumers can call the protocol as soon as it is
     installed. */
  const EFI_STATUS Status =
      zelsys_fw_publish(&Io->Publication, Boot, &kBlockIoGuid, &Io->Protocol, Base, WindowSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (void)zelsys_fw_connect(&Io->Publication);
  return EFI_SUCCESS;
}

EFI_STATUS zelsys_fw_block_io_withdraw(ZelSysFwBlockIo *Io) {
  if (Io == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Io->Publication.Handle == NULL) {
    return EFI_SUCCESS;
  }
  /* Set before the drivers above are disconnected, so whatever they send while stopping is refused
     with EFI_DEVICE_ERROR. */
  Io->Closing = 1;
  const EFI_STATUS Status = zelsys_fw_withdraw(&Io->Publication);
  /* Calls the callback directly, because the protocol's own Reset refuses while Closing is set. */
  if (Io->Ops->Reset != NULL) {
    (void)Io->Ops->Reset(Io->Context);
  }
  if (EFI_ERROR(Status)) {
    /* Still installed: it answers as a drive with no medium. */
    Io->Media.MediaPresent = 0;
    /* Cleared only after MediaPresent is 0, so no request slips through between the two. Reads and
       writes now get EFI_NO_MEDIA. */
    Io->Closing = 0;
  }
  return Status;
}

EFI_HANDLE zelsys_fw_block_io_handle(const ZelSysFwBlockIo *Io) {
  return Io != NULL ? Io->Publication.Handle : NULL;
}
