// Feeds arbitrary bytes to the GMF chunk tree reader and every node's data
// decoder. A tree that reads must lie inside the bytes; every decoded block
// must hold exactly the bytes its count calls for.
#include <cstdint>
#include <cstdlib>

#include "core/AppLog.h"
#include "core/Notify.h"
#include "core/RamStream.h"
#include "loaders/GmfTree.h"
#include "loaders/detail/GmfDecode.h"

namespace {

void Walk(TGMFNode* node, int64_t size) {
  // The sum is made in 64 bits so that a large position and size cannot wrap round and pass.
  if (node->pos < 12 || node->size < 0 || int64_t(node->pos) + node->size > size) std::abort();
  gmf_detail::Problem p;
  switch (node->id) {
    case GMF_VERTEXARRAY: {
      gmf_detail::VertexBlock b;
      // The bytes are looked at only after a decode that succeeded. Ten vertices of 3 components
      // need 120 bytes for type 0x1406 and 30 for any other type.
      if (gmf_detail::DecodeVertexArray(node, b, p) == gmf_detail::Outcome::Ok &&
          b.bytes->Size() != size_t(b.count) * size_t(b.components) * (b.type == 0x1406 ? 4 : 1))
        std::abort();
      break;
    }
    case GMF_INDICEARRAY: {
      gmf_detail::IndexBlock b;
      if (gmf_detail::DecodeIndexArray(node, b, p) &&
          b.bytes->Size() != size_t(b.count) * (b.type == 0x1401 ? 1 : 2))
        std::abort();
      break;
    }
    // From here down the decoded values are not compared with anything; the decoders are run just
    // to see that they survive the data.
    case GMF_PROPERTIES: {
      std::vector<std::pair<std::string, std::string>> pairs;
      gmf_detail::DecodeProperties(node, pairs, p);
      break;
    }
    case GMF_ANIMATIONKEYS: {
      std::vector<float> keys;
      gmf_detail::DecodeAnimationKeys(node, keys, p);
      break;
    }
    case GMF_AABB: {
      TAABB box;
      gmf_detail::DecodeAABB(node, box, p);
      break;
    }
    case GMF_FILE: {
      int version;
      gmf_detail::DecodeVersion(node, version, p);
      break;
    }
    // Every id without a case above lands here, so the matrix decoder also meets data that was
    // never laid out as a matrix.
    default: {
      TMat4 m;
      gmf_detail::DecodeMatrix(node, m, p);
      break;
    }
  }
  // Children are checked against the whole input, not against their parent's range.
  for (TGMFNode* child : node->subnodes) Walk(child, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static's initializer silences the log and notices once per process, on the first input.
  static bool quiet = (AppLogMode(0), SetNotifyHandler([](const std::string&, bool) {}), true);
  (void)quiet;
  Ref<TRamStream> stream(new TRamStream(const_cast<uint8_t*>(data), int64_t(size), true, false));
  // This global outlives a call; left set by an earlier input, it would keep the next good tree
  // from being walked.
  LOAD_GMF_ERROR = 0;
  Ref<TGMFNode> root = TGMFNode::Read(stream, nullptr, "", 0);
  if (root && !LOAD_GMF_ERROR) Walk(root, int64_t(size));
  return 0;
}
