#pragma once
#include <string>

#include "audio/Sound.h"
#include "core/Map.h"

// The engine's sound cache: resolved lower-case path to the sound loaded from
// it. The cache holds one reference to each sound; only LoadSound changes it.
extern TMap<Ref<TSound>>* LoadedSounds;

// Creates the empty cache; runs once.
void InitSoundCache();

// Loads a sound file by name (an abstract:: name, a file path or an archive
// URL), from the cache when it was loaded before. A miss first frees the
// cached sounds nobody else holds. Null, with a warning, when the name does
// not resolve or the file does not decode.
Ref<TSound> LoadSound(const std::string& path);

// The first key of map, in key order, whose value is the very object o; ""
// when there is none.
template <class V>
std::string MapKeyForValue(const TMap<Ref<V>>& map, const Object* o) {
  for (const auto& entry : map)
    if (entry.second.Get() == o) return entry.first;
  return "";
}
