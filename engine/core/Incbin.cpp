/*
 * Serves registered memory blocks as read-only streams: RegisterIncbin fills a table, which the
 * factory registered by InitIncbin searches for "incbin" paths.
 */
#include "core/Incbin.h"

#include "core/Map.h"
#include "core/RamStream.h"
#include "core/Startup.h"

namespace {
struct Blob {
  const void* data;
  int64_t size;
};

std::map<std::string, Blob>& Table() {
  // Built on first use, so registrations from other files' static initializers find it ready.
  static std::map<std::string, Blob> table;
  return table;
}

class TIncbinStreamFactory : public TStreamFactory {
public:
  TStream* CreateStream(const std::string&, const std::string& proto, const std::string& path, bool,
                        bool writeable) override {
    if (proto != "incbin" || writeable) return nullptr;
    auto it = Table().find(path);
    if (it == Table().end()) return nullptr;
    // Read-only: the stream never writes through the pointer.
    return new TRamStream(const_cast<void*>(it->second.data), it->second.size, true, false);
  }
};
}  // namespace

void RegisterIncbin(const std::string& name, const void* data, int64_t size) {
  // Stores the pointer, not the bytes: data must stay valid as long as its entry; a repeated name
  // replaces the earlier one.
  Table()[name] = Blob{data, size};
}

bool IncbinExists(const std::string& name) { return Table().count(name) != 0; }

void InitIncbin() {
  static bool done = false;
  if (!RunOnce(done)) return;
  RegisterStreamFactory(new TIncbinStreamFactory);
}
