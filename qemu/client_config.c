/*
 * Property lookup checks under QEMU.
 * Empty for now: filled by the owner of the configuration lookup (see
 * README.md).
 */
#include "qemu/client.h"

void RunConfigChecks(QemuClient *Client) { (void)Client; }
