#pragma once
#include <cstdint>
#include <string>

#include "core/AABB.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Vec.h"
#include "gfx/Material.h"
#include "gfx/VertexArray.h"
#include "mesh/Batch.h"

struct NewtonWorld;
struct NewtonCollision;
class TShape;

// The unit of geometry and of drawing: the vertices and triangles of one
// material. Each vertex attribute lives in a stream of its own (a CPU bank,
// plus a buffer object after Lock); triangles are three consecutive 16-bit
// indices. Streams are made on demand and never for values that would only
// hold defaults (zero normals and UVs, white colours).
//
// An edit drops the GPU buffer of the stream it changes, so that stream draws
// from its bank until the next Lock; Update (box, tangents, upload, and the
// collision tree marked stale) makes an edited surface ready to draw and to
// pick. The tree is built by the first ray test or box query that needs it. Vertex numbers
// are 0-based; the per-vertex accessors do not check them against the count
// (the banks raise FatalError for an access outside them).
class TSurface : public Object {
public:
  // UV sets per vertex.
  static constexpr int texCoordSets = 2;
  // The ray-test driver: 1 the physics library against the surface's own
  // tree, 2 the engine's own triangle test.
  static constexpr int PickDriver = 1;
  // Highest vertex number a 16-bit index can hold.
  static constexpr int kMaxVertexIndex = 65535;

  TSurface();
  // Releases the collision tree in the surface world.
  ~TSurface() override;

  // The physics-library world that holds every surface's own collision tree,
  // made at the first need and kept to the end of the process.
  static NewtonWorld* SurfaceWorld();

  // --- Counts, material, box ------------------------------------------------
  // Vertices in the position stream (2, 3 or 4 floats per vertex); 0 without
  // positions or for another component count.
  virtual int CountVertices();
  // Bytes of one index by the index stream's type (1, 2, 4; 0 for others);
  // 0 without an index stream.
  virtual int IndiceSize();
  // Indices in the index stream; 0 without one.
  virtual int CountIndices();
  // Whole triangles in the index stream; 0 without one.
  virtual int CountTriangles();
  // Sets the material; the first non-Null material also names
  // preferredMaterialName.
  virtual int Paint(TMaterial* material);
  // UpdateAABB, marks the collision tree stale (the next RayCast or Extract
  // rebuilds it), UpdateTangentsAndBinormals, Lock: ready to draw and to pick.
  virtual int Update();
  // Fits the box to the positions (a zero box without positions).
  virtual int UpdateAABB();

  // --- Per-vertex accessors -------------------------------------------------
  // Position components (positions required).
  virtual float VertexX(int v);
  virtual float VertexY(int v);
  virtual float VertexZ(int v);
  // Normal components; 0 without a normal stream.
  virtual float VertexNX(int v);
  virtual float VertexNY(int v);
  virtual float VertexNZ(int v);
  // UV components of set 0 or 1; 0 when the set does not exist.
  virtual float VertexU(int v, int set = 0);
  virtual float VertexV(int v, int set = 0);
  // Colour bytes 0..255; 255 without a colour stream.
  virtual int VertexRed(int v);
  virtual int VertexGreen(int v);
  virtual int VertexBlue(int v);
  virtual int VertexAlpha(int v);
  virtual TVec3 GetVertexPosition(int v);
  // (0, 0, 0) without a normal stream.
  virtual TVec3 GetVertexNormal(int v);
  // (0, 0) when the set does not exist.
  virtual TVec2 GetVertexTexCoords(int v, int set = 0);
  // Writes a position (marks the collision tree stale).
  virtual int VertexPosition(int v, float x, float y, float z);
  virtual int SetVertexPosition(int v, const TVec3& p);
  // Writes a normal; a zero normal on a surface without normals creates nothing.
  virtual int VertexNormal(int v, float nx, float ny, float nz);
  virtual int SetVertexNormal(int v, const TVec3& n);
  // Writes UVs of a set; zero UVs on a missing set create nothing.
  virtual int VertexTexCoords(int v, float s, float t, int set = 0);
  virtual int SetVertexTexCoords(int v, const TVec2& st, int set = 0);
  // Writes a colour; white on a surface without colours creates nothing.
  virtual int VertexColor(int v, int r, int g, int b, int a);

  // --- Upload and drawing ---------------------------------------------------
  // 1 when every index addresses a vertex and every other stream holds one
  // entry per vertex; else 0.
  virtual int Check();
  // Uploads every present stream. A surface that fails Check logs
  // "Illegal surface." as an error and uploads nothing.
  virtual int Lock();
  // Releases every stream's buffer; the banks stay.
  virtual int Unlock();
  // DrawBegin, DrawMid, DrawEnd.
  virtual int Draw();
  // Enables every present stream for a full draw.
  virtual void DrawBegin();
  // Draws the indices (or the vertices of an unindexed surface) and counts
  // them. Never lets GL read past a stream: indices beyond the shortest
  // stream are refused, an unindexed draw is cut to the shortest stream.
  virtual void DrawMid();
  // What DrawMid would submit: the index count (or, unindexed, the vertex
  // count) cut to what the streams hold; -1 when the indices are refused.
  virtual int DrawableCount();
  // Disables every present stream.
  virtual void DrawEnd();
  // Enables what a depth-only pass needs: positions, indices, colours, UV set
  // 0 when usetexcoords is not 0, the bone streams.
  virtual int ShadowBegin(int usetexcoords);
  // Disables the shadow-pass streams.
  virtual int ShadowEnd();

  // --- Geometry editing -----------------------------------------------------
  // AddVertex2 with p, n, t0 and t1 (Null n and UVs are zero); white colour.
  virtual int AddVertex(const TVec3& p, const TVec3* n = nullptr, const TVec2* t0 = nullptr,
                        const TVec2* t1 = nullptr);
  // Appends a vertex, growing every present stream (except the bone streams)
  // and creating a stream for a non-default value; returns its number, or -1
  // with a warning when the number would not fit a 16-bit index.
  virtual int AddVertex2(float x, float y, float z, float nx = 0, float ny = 0, float nz = 0, float s = 0,
                         float t = 0, float s1 = 0, float t1 = 0, int r = 255, int g = 255, int b = 255,
                         int a = 255);
  // The lowest vertex equal to all fourteen values, or a new one; -1 when a
  // new one is refused.
  virtual int FindVertex(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1,
                         float v1, int r, int g, int b, int a);
  // Appends one index; returns its number, or -1 with a warning for a value
  // outside 0..65535.
  virtual int AddIndice(int i);
  // Appends a triangle; returns its number, or -1 with a warning when a
  // corner is outside 0..65535.
  virtual int AddTriangle(int a, int b, int c);
  // Vertex number of corner c (0..2) of triangle t.
  virtual int TriangleVertex(int t, int c);
  // Vertex number of index i.
  virtual int IndiceVertex(int i);
  // Reverses the winding of every triangle.
  virtual int Flip();
  // Moves every vertex (and the box) by s.
  virtual int Translate(const TVec3& s);
  // Scales every vertex and the box's corners by s.
  virtual int Scale(const TVec3& s);
  // Carries every position through mat (box and normals unchanged).
  virtual int TForm(const TMat4& mat);
  // Turns positions and normals by the Euler angles r (degrees).
  virtual int Rotate(const TVec3& r);
  // Appends this surface's vertices and indices to surf, carried through mat
  // when given; 1, or 0 and no change when surf would exceed 65535 vertices.
  virtual int Add(TSurface* surf, const TMat4* mat = nullptr);
  // Copies the triangles of this surface that touch aabb (in this surface's
  // space) into surf as unindexed vertices; returns how many (at most
  // maxtris; 0 means no limit), 0 without a collision tree.
  virtual int Extract(const TAABB& aabb, TSurface* surf, int maxtris = 0);
  // Projects UV set 0 of an unindexed surface along each triangle's main
  // axis, divided by scale ((1, 1) when Null) after adding offset.
  virtual int BoxMap(const TVec2* scale = nullptr, const TVec3* offset = nullptr);

  // --- Normals and tangent space --------------------------------------------
  // Vertex normals from the faces (area-weighted): soft not 0 shares one
  // normal among the vertices at exactly the same position.
  virtual int UpdateNormals(int soft);
  // A tangent and binormal per vertex of an indexed surface with UV set 0,
  // from the first usable triangle of each vertex.
  virtual int UpdateTangentsAndBinormals();

  // --- Collision trees and ray tests ----------------------------------------
  // A new shape holding a triangle tree of the surface, each vertex carried
  // through mat when given; Null when the surface has no triangles.
  virtual Ref<TShape> ToShape(const TMat4* mat = nullptr);
  // No convex hull is built: always Null.
  virtual Ref<TShape> ToHull(const TMat4* mat = nullptr);
  // Adds the triangles (through mat when given) to the tree of a shape whose
  // build the caller has begun. Returns 0.
  virtual int AddToShape(TShape* shape, const TMat4* mat);
  // Adds the triangles, carried through mat when given, to a tree collision
  // the caller is building; each face's attribute is its triangle number.
  virtual int AddToTree(const NewtonCollision* tree, const TMat4* mat);
  // Rebuilds the surface's own tree with the selected driver.
  virtual int UpdateCollision();
  // The segment p0..p1 (surface space) against the surface; 1 with the hit
  // point (and, with the library driver, the normal), else 0.
  virtual int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                      int closest);
  // The unit normal of the triangle A, B, C: (B - A) x (C - B) normalised;
  // (0, 0, 0) for a triangle without area.
  static void TriangleNormal(float Ax, float Ay, float Az, float Bx, float By, float Bz, float Cx, float Cy,
                             float Cz, TVec3& normal);
  // The library driver: a hit at t <= 1 along the segment.
  virtual int NewtonRayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                            int closest);
  // The engine's driver: every triangle, widened by radius; with closest 0
  // the first hit, else the last hit as the segment shortens.
  virtual int QuarnelRaycast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
                             int closest);
  // Builds the surface's own tree in the surface world (none without triangles).
  virtual int NewtonUpdateCollision();

  // --- Fields ---------------------------------------------------------------
  Ref<TMaterial> material;
  Ref<TElementArray> indicearray;
  Ref<TVertexArray> vertexarray;
  Ref<TVertexArray> normalarray;
  Ref<TVertexArray> texcoordarray[texCoordSets];
  Ref<TVertexArray> colorarray;
  Ref<TVertexArray> tangentarray;
  Ref<TVertexArray> binormalarray;
  Ref<TVertexArray> boneindicearray;
  Ref<TVertexArray> boneweightarray;
  TAABB AABB;
  NewtonCollision* newtonCollision = nullptr;
  int mode = 4;  // GL_TRIANGLES
  int drawinstanced = 1;
  std::string preferredMaterialName;
  int updateCollisionNeeded = 1;
  // The instance queue through which cameras draw this surface; shared by
  // every mesh that shares the surface.
  Ref<TBatch> batch;

protected:
  // The stream of UV set `set`, or Null (also for a set outside 0..1).
  TVertexArray* TexCoords(int set) const;
  // The vertices every present stream can feed to GL as it will be drawn
  // (buffer size when uploaded, bank size otherwise).
  int DrawableVertices();
  // The position bank; FatalError without a position stream.
  TBank& Positions();
};
