// zelcfg import: a board description from a flattened device tree (.dtb).
#ifndef ZELSYS_ZELCFG_IMPORT_H_
#define ZELSYS_ZELCFG_IMPORT_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

namespace zelcfg {

class CompiledDatabase;

// The largest blob import reads, far above any real board's tree.
constexpr size_t IMPORT_MAX_BLOB = 16u << 20;
// The deepest node import follows (the root is depth 0).
constexpr int IMPORT_MAX_DEPTH = 32;

struct ImportResult {
  std::string Description;  // YAML that `zelcfg compile` accepts
  // What was not kept, one line each ("PATH: NAME ... not kept: why"),
  // with control characters and bytes outside ASCII written as \xNN.
  std::vector<std::string> Warnings;
  // The description compiled, as import checked it: callers that read
  // the database (the import check) need not compile it again.
  std::shared_ptr<const CompiledDatabase> Compiled;
};

// Reads the device tree in Blob (checked with libfdt before it is walked)
// and writes a description: one device per node with properties, named by
// its path (unit addresses kept: "/pl031@9010000"), or by the ID a map
// gives it. MapText is the text of a map file (empty for none): the system
// list's properties, device IDs and header symbols, the board's counter
// frequency. Labels name the inputs in messages and in the output.
// False with *Problem set when the blob is damaged or the map is faulty;
// what a valid tree holds that a description cannot is listed in
// Out->Warnings and as comments in the output, never dropped silently.
bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel, ImportResult *Out,
                      std::string *Problem);

// The same, with an overlay: OverlayText (empty for none) gives values
// per device by path that the tree does not hold ("devices: [{path,
// properties: [[key, type, value], ...]}]", u32, string, words, bytes or
// bytes_inline); a key the node has replaces the tree's value, others are
// added. Each is marked in the output as the overlay's. An overlay that
// names a node the tree lacks is refused.
bool ImportDeviceTree(const std::string &Blob, const std::string &BlobLabel,
                      const std::string &MapText, const std::string &MapLabel,
                      const std::string &OverlayText, const std::string &OverlayLabel,
                      ImportResult *Out, std::string *Problem);

// Whether import reads a property of this name as references to other
// nodes (clocks, interrupt-parent, pinctrl-0, reset-gpios, ...): those it
// writes as paths, or as records of a provider's path and its cells. dts
// writes them back as phandle references.
bool ImportReadsAsReferences(const std::string &Name);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_IMPORT_H_
