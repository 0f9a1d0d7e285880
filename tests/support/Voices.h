#pragma once
#include "audio/Sound.h"

// The live sources of sound; with playing, also counts those playing.
inline int VoicesOf(const TSound* sound, int* playing = nullptr) {
  int n = 0;
  for (TSource* s : *LiveSources)
    if (s && s->sound == sound) {
      ++n;
      if (playing && s->GetState() == SOURCE_PLAYING) ++*playing;
    }
  return n;
}

// Stops the live sources of sound and takes them off the list.
inline void StopVoicesOf(const TSound* sound) {
  for (TSource* s : *LiveSources)
    if (s && s->sound == sound) {
      s->Stop();
      s->link->Remove();
    }
}
