#include "loaders/GmfTree.h"

#include <cstdio>

#include "core/Notify.h"
#include "core/RamStream.h"
#include "loaders/detail/ReaderLog.h"

int LOAD_GMF_ERROR = 0;

namespace {

// The file a read is working on, for the warnings ("" outside ReadGMF).
std::string gReadingFile;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

Ref<TGMFNode> Fail(int64_t offset, const std::string& reason) {
  reader_detail::Refuse("GMF", gReadingFile.empty() ? std::string("stream") : gReadingFile, offset, reason);
  LOAD_GMF_ERROR = 1;
  return nullptr;
}

// Reads a node whose header starts at the stream's position; end is the size
// of the stream, depth the node's level (1 for the root).
Ref<TGMFNode> ReadNode(TStream* stream, const std::string& tab, int debug, int64_t end, int depth) {
  const int64_t at = stream->Pos();
  if (at >= end) {
    Notify("Unexpected end of stream.", false);
    LOAD_GMF_ERROR = 1;
    return nullptr;
  }
  if (depth > GMF_MAXDEPTH) return Fail(at, "nodes nested deeper than " + std::to_string(GMF_MAXDEPTH));
  if (end - at < 12) return Fail(at, "node header cut short");
  Ref<TGMFNode> node(new TGMFNode());
  node->id = stream->ReadInt();
  const int32_t count = stream->ReadInt();
  node->size = stream->ReadInt();
  if (count < 0) return Fail(at + 4, "negative subnode count " + std::to_string(count));
  if (node->size < 0) return Fail(at + 8, "negative node size " + std::to_string(node->size));
  const int64_t dataPos = at + 12;
  if (node->size > end - dataPos)
    return Fail(at + 8, "node size " + std::to_string(node->size) + " runs past the end of the file");
  if (debug) {
    Print(tab + TGMFNode::TagName(node->id) + ", " + std::to_string(node->size) + ", " + std::to_string(count));
    Print(tab + "{");
  }
  node->data = stream;
  node->pos = int(dataPos);
  stream->Seek(dataPos + node->size);
  // Each child takes at least a header, so a lying count ends at the end of
  // the file.
  for (int32_t i = 0; i < count; ++i) {
    Ref<TGMFNode> child = ReadNode(stream, tab + "\t", debug, end, depth + 1);
    if (!child) return nullptr;
    node->subnodes.AddLast(child);
  }
  if (debug) Print(tab + "}");
  return node;
}

}  // namespace

Ref<TGMFNode> TGMFNode::Read(TStream* stream, TGMFNode*, const std::string& tab, int debug) {
  int64_t end = stream->Size();
  if (end < 0 || end > INT32_MAX) end = INT32_MAX;
  return ReadNode(stream, tab, debug, end, 1);
}

std::string TGMFNode::TagName(int id) {
  static const char* const names[] = {"FILE",        "NODE",       "MESH",          "BONE", "VERTEXARRAY",
                                      "INDICEARRAY", "PROPERTIES", "ANIMATIONKEYS", "AABB", "SURFACE"};
  if (id >= GMF_FILE && id <= GMF_SURFACE) return names[id - 1];
  return "UNKNOWN " + std::to_string(id);
}

int TGMFNode::Write(TStream*) { return 0; }

void TGMFNode::Debug(const std::string& tab) {
  for (TGMFNode* child : subnodes)
    if (child) child->Debug(tab + "\t");
}

Ref<TGMFNode> ReadGMF(const std::string& url, int debug) {
  LOAD_GMF_ERROR = 0;
  Ref<TStream> file(ReadStream(url));
  if (!file) return nullptr;
  // The nodes are read in one pass and their data later in any order, so
  // the file is held in memory: no backward seeks in archive entries, and
  // every bound is the true size.
  std::string reason;
  Ref<TBank> bytes = reader_detail::ReadAll(file, reason);
  file->Close();
  gReadingFile = url;
  if (bytes && bytes->Size() > size_t(INT32_MAX)) reason = "the file is larger than 2 GiB";
  if (!bytes || bytes->Size() > size_t(INT32_MAX)) {
    Fail(0, reason);
    gReadingFile.clear();
    return nullptr;
  }
  Ref<TRamStream> memory(new TRamStream(bytes->Buf(), int64_t(bytes->Size()), true, false, bytes));
  Ref<TGMFNode> root = TGMFNode::Read(memory, nullptr, "", debug);
  gReadingFile.clear();
  if (LOAD_GMF_ERROR) {
    memory->Close();
    return nullptr;
  }
  return root;
}
