#pragma once
// The MD3 reader (version 15): the first animation frame of every surface as
// a static master mesh, the file's y and z axes exchanged and scaled by
// MD3LoaderScale, equal corners shared, the material found from the file
// name.
#include <string>

#include "core/Object.h"
#include "core/Stream.h"

class TMesh;

// The master mesh of the MD3 file at a resolved path, in the current world;
// Null with a warning when the file does not open ("Failed to open
// stream."), its magic is not "IDP3" ("MD3 magic number not found."), its
// version is not 15 ("MD3 version not supported.") or a count, offset or
// triangle corner points outside the file or its surface (one warning with
// the offset and reason). A surface that welds to more than 65,535 vertices
// is split into surfaces of the same material, with a warning. Surfaces
// without triangles are left out, with one warning that counts them.
Ref<TMesh> LoadMeshMD3(const std::string& path);
// Sets the scale applied to the positions of every later MD3 load (1.0 at
// start).
void SetMD3LoaderScale(float scale);
// Two bytes read as a little-endian signed 16-bit value.
int ReadSignedShort(TStream* stream);
// The material base name of an MD3 file: the file name without folder and
// extension, less a trailing "lod" and digits ("treelod2" gives "tree").
std::string MD3MaterialBaseName(const std::string& path);
