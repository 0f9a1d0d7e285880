#pragma once
#include <map>
#include <string>

#include "core/Object.h"
#include "core/Text.h"

// The engine's ordered map, keyed by strings in ordinal (byte-wise, unsigned)
// order. Caches and the asset map are TMaps of counted references.
template <class V>
using TMap = std::map<std::string, V>;
