#pragma once
// The GMF model reader: turns the chunk tree of a GMF file into a master
// mesh: mesh and bone entities with their local transforms, surfaces with
// their vertex and index streams and materials, keys, animation keys and
// boxes.
#include <string>

#include "core/Object.h"
#include "gfx/Material.h"
#include "loaders/GmfTree.h"

class TMesh;

// Bones made so far by the load in progress (their slots in the mesh's bone
// matrices), and the folder of the file being read (for its materials).
extern int GMF_BONEITERATOR;
extern std::string LoadMeshGMFPath;

// The master mesh of the GMF file at a resolved path, in the current world;
// Null when the file does not open or its tree is damaged, for a version
// other than 1 (notice "File version not supported,"), when the tree holds
// no mesh, when it has more than 59 bones ("Mesh exceeds maximum number of
// bones (59 allow, mesh has n)."), when a vertex names a bone the file does
// not hold, and when a node's data does not fit its node or its stream's
// layout (one warning naming the file, offset and reason). A failed load
// leaves nothing it built behind. Chunks nested where they do not belong
// are passed over with one warning naming the first of them.
Ref<TMesh> LoadMeshGMF(const std::string& path);

// Interprets one node and its subtree for entity (the parent entity, the
// surface for the arrays and properties of a SURFACE, or Null at the top);
// returns the entity or surface the node made (or the one it was given), or
// Null. Nodes nested where they do not belong are passed over (and counted
// for the warning LoadMeshGMF logs).
Ref<Object> LoadGMF(TGMFNode* gmfnode, Object* entity);

// The first material that loads for a material name: for each extension in
// the order mat, dds, tga, png, bmp, jpg, the name without its extension,
// then dir + "/" + the bare name (when dir is not empty), then "abstract::"
// + the bare name. Null when the bare name is blank or nothing loads.
Ref<TMaterial> FindMaterial(const std::string& file, const std::string& dir);
