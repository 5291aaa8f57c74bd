/* The random-number protocol over a driver's read (zelsys_fw/rng.h). */
#include "zelsys_fw/rng.h"

/* Serves random bytes through the UEFI RNG protocol, each request passed to the read function
   given at publish time. Publishing fills the ZelSysFwRng before installing its protocol, and
   withdrawing raises Closing, which GetRNG checks on both sides of the read. */
static const EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID_INIT;
static const EFI_GUID kRawAlgorithm = EFI_RNG_ALGORITHM_RAW_INIT;

static int SameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  const uint8_t *X = (const uint8_t *)A;
  const uint8_t *Y = (const uint8_t *)B;
  for (uint32_t Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (X[Index] != Y[Index]) {
      return 0;
    }
  }
  return 1;
}

static EFI_STATUS EFIAPI GetInfo(EFI_RNG_PROTOCOL *This, uint64_t *ListSize,
                                 EFI_RNG_ALGORITHM *List) {
  if (This == NULL || ListSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* Size is checked before List, so a caller can pass size 0 and a null List, and gets 16 back
     with EFI_BUFFER_TOO_SMALL. */
  if (*ListSize < sizeof(EFI_RNG_ALGORITHM)) {
    *ListSize = sizeof(EFI_RNG_ALGORITHM);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  List[0] = kRawAlgorithm;
  *ListSize = sizeof(EFI_RNG_ALGORITHM);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetRNG(EFI_RNG_PROTOCOL *This, const EFI_RNG_ALGORITHM *Algorithm,
                                uint64_t ValueLength, uint8_t *Value) {
  if (This == NULL || Value == NULL || ValueLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  /* A null Algorithm leaves the choice to this side, so it passes. */
  if (Algorithm != NULL && !SameGuid(Algorithm, &kRawAlgorithm)) {
    return EFI_UNSUPPORTED;
  }
  /* Valid only while Protocol is the first member of ZelSysFwRng. */
  ZelSysFwRng *Rng = (ZelSysFwRng *)This;
  if (Rng->Closing) {
    return EFI_DEVICE_ERROR;
  }
  const EFI_STATUS Status = Rng->Read(Rng->Context, Value, ValueLength);
  /* Closing is read again because a withdrawal may begin during Read; every read error becomes
     EFI_DEVICE_ERROR. */
  return Rng->Closing || EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS zelsys_fw_rng_publish(ZelSysFwRng *Rng, EFI_BOOT_SERVICES *Boot, ZelSysFwRngRead Read,
                                 void *Context, uint64_t Base, uint64_t WindowSize) {
  if (Rng == NULL || Boot == NULL || Read == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* A live publication keeps its Read and Context. */
  if (Rng->Publication.Handle != NULL) {
    return EFI_ALREADY_STARTED;
  }
  Rng->Protocol.GetInfo = GetInfo;
  Rng->Protocol.GetRNG = GetRNG;
  Rng->Read = Read;
  Rng->Context = Context;
  Rng->Closing = 0;
  return zelsys_fw_publish(&Rng->Publication, Boot, &kRngGuid, &Rng->Protocol, Base, WindowSize);
}

EFI_STATUS zelsys_fw_rng_withdraw(ZelSysFwRng *Rng) {
  if (Rng == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  /* Set before the withdrawal, so requests arriving during it fail. */
  Rng->Closing = 1;
  const EFI_STATUS Status = zelsys_fw_withdraw(&Rng->Publication);
  if (EFI_ERROR(Status)) {
    Rng->Closing = 0; /* still installed, still served */
  }
  return Status;
}
