/*
 * A bring-up program in C against the installed package alone: a real
 * board's device tree read with zelcfg/host_database.h and the helpers of
 * zelsys/devicetree.h. `host_database_c_test BOARD.dtb` for the Raspberry
 * Pi 3's tree; exit status 0 when every read gives what the tree says.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelcfg/host_database.h"
#include "zelsys/devicetree.h"

static int gFailures = 0;

/* Counts a failure and carries on, so one run reports every read that went wrong; main turns the
   count into the exit status. */
static void Expect(int Condition, const char *What) {
  if (!Condition) {
    fprintf(stderr, "host_database_c_test: %s\n", What);
    ++gFailures;
  }
}

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    fprintf(stderr, "usage: host_database_c_test RPI3.dtb\n");
    return 2;
  }
  FILE *In = fopen(Argv[1], "rb");
  /* Static because 1 MiB is a lot to ask of a stack. */
  static char Data[1 << 20];
  const size_t Size = In != NULL ? fread(Data, 1, sizeof Data, In) : 0;
  if (In != NULL) {
    (void)fclose(In);
  }
  char Error[256];
  ZelSysHostDatabase *Db = ZelSysHostDatabaseOpen(Data, Size, Error, sizeof Error);
  if (Db == NULL) {
    fprintf(stderr, "host_database_c_test: %s\n", Error);
    return 1;
  }
  /* The refusal comes before the data is looked at, so the first database stays usable for the
     reads below. */
  Expect(ZelSysHostDatabaseOpen(Data, Size, Error, sizeof Error) == NULL,
         "a second database opened while the first is open");
  const ZelSysFuncTable *Table = ZelSysHostDatabaseTable(Db);
  const char *I2c = "/soc/i2c@7e804000";

  ZelSysRegion Region;
  /* The bus and CPU addresses share the offset 0x804000 and differ in their base, 0x7E000000
     against 0x3F000000, so this also covers address translation. The fields are compared only
     after RES_OK, since && stops at a failed read. */
  Expect(ZelSysReadRegion(Table, I2c, 0, &Region) == RES_OK && Region.Bus == 0x7E804000u &&
             Region.Cpu == 0x3F804000u && Region.Size == 0x1000u,
         "the I2C controller's region");
  ZelSysReference Irq;
  Expect(ZelSysReadInterrupt(Table, I2c, 0, &Irq) == RES_OK &&
             strcmp(Irq.Provider, "/soc/interrupt-controller@7e00b200") == 0 && Irq.Count == 2 &&
             Irq.Cells[0] == 2 && Irq.Cells[1] == 21,
         "its interrupt");
  /* Filled by the lookup in the next check and used again for the compatible string, so the order
     of these checks matters. */
  PropertyHandle Props;
  ZelSysReference Clock;
  Expect(Table->GetPropertyHandleByName(I2c, &Props) == RES_OK &&
             ZelSysReadReference(Table, &Props, "clocks", 0, &Clock) == RES_OK &&
             strcmp(Clock.Provider, "/soc/cprman@7e101000") == 0 && Clock.Count == 1 &&
             Clock.Cells[0] == 20,
         "its clock");
  const char *Compatible = NULL;
  Expect(ZelSysReadString(Table, &Props, "compatible", &Compatible, NULL) == RES_OK &&
             strcmp(Compatible, "brcm,bcm2835-i2c") == 0,
         "its compatible string");
  Expect(Table->GetPropertyHandleByName("/no/such/node", &Props) == RES_NOT_FOUND,
         "a missing node");
  ZelSysHostDatabaseClose(Db);

  /* The four bytes are just the magic number: enough to choose the device tree reader, too short
     for its header. The close above has to come first, or the call would be refused for the open
     database and this check would pass for the wrong reason. */
  Expect(ZelSysHostDatabaseOpen("\xD0\x0D\xFE\xED", 4, Error, sizeof Error) == NULL &&
             Error[0] != '\0',
         "a damaged tree is refused with a reason");
  Db = ZelSysHostDatabaseOpen(Data, Size, Error, sizeof Error);
  Expect(Db != NULL, "a database opens again once the first is closed");
  /* Close accepts null, so this holds even when the open above failed. */
  ZelSysHostDatabaseClose(Db);
  if (gFailures == 0) {
    printf("host_database_c_test: ok\n");
  }
  return gFailures == 0 ? 0 : 1;
}
