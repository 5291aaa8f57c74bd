/*
 * Reads a board's regions and interrupts through zelsys/devicetree.h, from
 * C, with the host database reader: `dt_walk BOARD.dtb|BOARD.yaml` takes
 * device paths on standard input, one a line, and prints for each
 *   node PATH
 *   reg INDEX BUS CPU|- SIZE          every reg entry (ZelSysReadBusRegion)
 *   irq INDEX CONTROLLER CELL...      every interrupt (ZelSysReadInterruptTo)
 *   reg-error RESULT / irq-error RESULT   when the first entry past the
 *                                     last is not RES_NOT_FOUND
 * in hexadecimal. tools/dt_tree_check.py compares it with a reader of its
 * own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelcfg/host_database.h"
#include "zelsys/devicetree.h"

static char *ReadFile(const char *Name, size_t *Size) {
  FILE *In = fopen(Name, "rb");
  char *Data = NULL;
  size_t Used = 0;
  size_t Room = 0;
  if (In == NULL) {
    return NULL;
  }
  for (;;) {
    if (Used == Room) {
      Room = Room != 0 ? Room * 2 : 65536;
      char *Larger = realloc(Data, Room);
      if (Larger == NULL) {
        free(Data);
        (void)fclose(In);
        return NULL;
      }
      Data = Larger;
    }
    const size_t Got = fread(Data + Used, 1, Room - Used, In);
    if (Got == 0) {
      break;
    }
    Used += Got;
  }
  (void)fclose(In);
  *Size = Used;
  return Data;
}

static void Walk(const ZelSysFuncTable *Table, const char *Path) {
  printf("node %s\n", Path);
  ZelSysResult Result = RES_OK;
  uint32_t Index = 0;
  for (;; ++Index) {
    ZelSysRegion Region;
    Result = ZelSysReadBusRegion(Table, Path, Index, &Region);
    if (Result != RES_OK) {
      break;
    }
    if (Region.Cpu == ZELSYS_DT_NO_CPU_ADDRESS) {
      printf("reg %u %llx - %llx\n", Index, (unsigned long long)Region.Bus,
             (unsigned long long)Region.Size);
    } else {
      printf("reg %u %llx %llx %llx\n", Index, (unsigned long long)Region.Bus,
             (unsigned long long)Region.Cpu, (unsigned long long)Region.Size);
    }
  }
  if (Result != RES_NOT_FOUND) {
    printf("reg-error %d\n", (int)Result);
  }
  for (Index = 0;; ++Index) {
    char Controller[ZELSYS_DT_PATH_MAX];
    ZelSysReference Irq;
    Result = ZelSysReadInterruptTo(Table, Path, Index, Controller, &Irq);
    if (Result != RES_OK) {
      break;
    }
    printf("irq %u %s", Index, Irq.Provider);
    for (uint32_t Cell = 0; Cell < Irq.Count; ++Cell) {
      printf(" %x", Irq.Cells[Cell]);
    }
    printf("\n");
  }
  if (Result != RES_NOT_FOUND) {
    printf("irq-error %d\n", (int)Result);
  }
}

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    fprintf(stderr, "usage: dt_walk BOARD.dtb|BOARD.yaml < PATHS\n");
    return 2;
  }
  size_t Size = 0;
  char *Data = ReadFile(Argv[1], &Size);
  if (Data == NULL) {
    fprintf(stderr, "dt_walk: cannot read %s\n", Argv[1]);
    return 1;
  }
  char Error[512];
  ZelSysHostDatabase *Db = ZelSysHostDatabaseOpen(Data, Size, Error, sizeof Error);
  free(Data);
  if (Db == NULL) {
    fprintf(stderr, "dt_walk: %s: %s\n", Argv[1], Error);
    return 1;
  }
  const ZelSysFuncTable *Table = ZelSysHostDatabaseTable(Db);
  char Line[ZELSYS_DT_PATH_MAX + 2];
  while (fgets(Line, sizeof Line, stdin) != NULL) {
    Line[strcspn(Line, "\n")] = '\0';
    if (Line[0] != '\0') {
      Walk(Table, Line);
    }
  }
  ZelSysHostDatabaseClose(Db);
  return 0;
}
