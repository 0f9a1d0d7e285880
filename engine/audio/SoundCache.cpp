#include "audio/SoundCache.h"

#include <vector>

#include "core/AppLog.h"
#include "resources/AbstractStream.h"

TMap<Ref<TSound>>* LoadedSounds = nullptr;

void InitSoundCache() {
  // Never destroyed: its sounds must not outlive OpenAL in a static destructor.
  if (!LoadedSounds) LoadedSounds = new TMap<Ref<TSound>>;
}

namespace {

// Frees the cached sounds whose only holder is the cache.
void FreeUnusedSounds() {
  std::vector<std::string> keys;
  for (const auto& entry : *LoadedSounds) keys.push_back(entry.first);
  for (const std::string& key : keys) {
    auto it = LoadedSounds->find(key);
    if (it == LoadedSounds->end()) continue;
    TSound* sound = it->second.Get();
    if (!sound || RefCount(sound) != 1) continue;
    const std::string name = sound->name;
    auto named = LoadedSounds->find(name);
    if (named == LoadedSounds->end() || named->second.Get() != sound) continue;
    LoadedSounds->erase(named);
    AppLog("Freeing sound \"" + name + "\".");
  }
}

}  // namespace

Ref<TSound> LoadSound(const std::string& path) {
  InitSoundCache();
  // Canonical already: the cache's key as it stands.
  const std::string apath = AbstractPath(path);
  if (apath.empty()) {
    AppLog("Failed to load sound \"" + path + "\": Path not found.", APPLOG_WARNING);
    return nullptr;
  }
  auto hit = LoadedSounds->find(apath);
  if (hit != LoadedSounds->end()) return hit->second;

  FreeUnusedSounds();
  AppLog("Loading sound \"" + apath + "\"...");
  Ref<TSound> sound = TSound::Load(apath);
  if (!sound) {
    AppLog("Failed to load sound \"" + apath + "\".", APPLOG_WARNING);
    return nullptr;
  }
  sound->name = apath;
  (*LoadedSounds)[apath] = sound;
  return sound;
}
