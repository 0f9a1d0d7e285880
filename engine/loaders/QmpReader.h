#pragma once
// The QMP scene reader: a text file of objects ("model", "terrain", any other
// name builds nothing) with key=value lines, quoted entity keys and nested
// objects, built into the current world below one root pivot. Models hang
// below the root (objects nested in a model below the model, keeping their
// local transforms); terrains are built straight into the world with their
// maps, texture layers and vegetation mesh layers.
//
// The file is hostile: numbers that would drive loops, allocation or
// division are checked (texture layers capped at 5, mesh layers at 16,
// nesting at 64 levels; tile sizes, mesh-layer sizes and resolutions and
// detail-level counts that cannot work are refused with a warning and their
// defaults used), and every path the file names is only ever read: an
// "abstract::" name, or a relative path that does not climb with "..".
#include <string>

#include "core/Map.h"

class TEntity;

// The path given to the last LoadScene whose header was a scene's; terrain
// files are also looked for in its folder.
extern std::string QMPReadFile;

// Reads the QMP scene at path (any stream URL, "abstract::" included) into
// the current world; returns the root pivot, which the caller frees. Null,
// logging nothing, when the file does not open or its first line is not
// "QMP_<a>_<b>". Objects that fail to build log one warning each and are
// left out; the rest of the scene still loads. The scene is ready to pick:
// every level of every model has its meshes' pick trees built. FatalError
// without a current world.
TEntity* LoadScene(const std::string& path);

// Applies the "position", "rotation" and "scale" values of a key map to the
// entity, each in the parent's space and only when it has three or more
// comma-separated parts.
void SetEntityPositionRotationScale(TEntity* entity, const TMap<std::string>& map);
