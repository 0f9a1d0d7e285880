#pragma once
// The XWD brush-map reader (version 14): brush faces become the surfaces of
// one mesh, one surface per material, each face a fan of its own vertices;
// every placed mesh instance and every point entity becomes a child pivot of
// the mesh carrying the object's keys. Positions (and mesh-instance scales)
// are multiplied by the import scale; rotations, planes and texture
// coordinates are taken as stored.
#include <string>

#include "core/Object.h"

class TMesh;

// The master mesh of the XWD file at a resolved path, in the current world.
// Null without a message when the file does not open; Null with the
// information line "Unsupported XWD file version <n>" for another version;
// Null with one warning naming the offset and reason when the file is
// damaged: a count, data size or offset that runs past the file, a record
// whose class needs more than its data size, a name number, object number
// or corner vertex number out of range, names copied for more text than the
// file's size allows (a long name named over and over). A material's faces go to the
// surface without material when none of "<name>.mat", ".dds", ".tga",
// ".png", ".bmp", ".jpg" loads as "abstract::" name. A material whose faces
// pass 65,536 vertices continues on a new surface of the same material, with
// a warning.
Ref<TMesh> LoadMeshXWD(const std::string& path);
// Sets the import scale of every later XWD load (1.0 at start).
void SetXWDLoaderScale(float scale);
