// Validation, upload and drawing of a surface's streams.
#include <algorithm>

#include "core/AppLog.h"
#include "mesh/Surface.h"
#include "mesh/detail/SurfaceStreams.h"
#include "entity/WorldBase.h"

using namespace surface_detail;

namespace {
// 1 when a present stream's bank holds exactly `bytes` bytes (or the stream is absent).
bool Sized(const TVertexArray* a, size_t bytes) { return !a || a->data->Size() == bytes; }

// Bytes GL reads per vertex of a stream.
size_t VertexBytes(const TVertexArray& a) {
  if (a.stride > 0) return size_t(a.stride);
  return size_t(a.coordinates) * size_t(TypeSize(a.type_));
}
}  // namespace

int TSurface::Check() {
  const int vc = CountVertices();
  // Every index GL may read must address a vertex, including a trailing
  // index that completes no triangle.
  if (indicearray && CountIndices() > 0 && indicearray->HighestIndex() >= uint32_t(vc)) return 0;
  const size_t v = size_t(vc);
  if (!Sized(normalarray, v * 12)) return 0;
  if (!Sized(texcoordarray[0], v * 8)) return 0;
  if (!Sized(texcoordarray[1], v * 8)) return 0;
  if (!Sized(colorarray, v * 4)) return 0;
  if (!Sized(tangentarray, v * 12)) return 0;
  if (!Sized(binormalarray, v * 12)) return 0;
  if (!Sized(boneindicearray, v * 4)) return 0;
  if (!Sized(boneweightarray, v * 4)) return 0;
  return 1;
}

int TSurface::Lock() {
  if (!Check()) {
    AppLog("Illegal surface.", APPLOG_ERROR);
    // With logging off the error returns: upload nothing, and drop earlier
    // buffers so that what is drawn is what the banks hold (DrawMid keeps GL
    // inside them).
    Unlock();
    return 0;
  }
  if (indicearray) {
    indicearray->vertexcount = CountVertices();
    indicearray->Lock();
  }
  for (TVertexArray* a : {vertexarray.Get(), normalarray.Get(), texcoordarray[0].Get(), texcoordarray[1].Get(),
                          colorarray.Get(), tangentarray.Get(), binormalarray.Get(), boneindicearray.Get(),
                          boneweightarray.Get()})
    if (a) a->Lock();
  return 0;
}

int TSurface::Unlock() {
  for (TVertexArray* a : {vertexarray.Get(), normalarray.Get(), texcoordarray[0].Get(), texcoordarray[1].Get(),
                          colorarray.Get(), tangentarray.Get(), binormalarray.Get()})
    if (a) a->Unlock();
  if (indicearray) indicearray->Unlock();
  if (boneindicearray) boneindicearray->Unlock();
  if (boneweightarray) boneweightarray->Unlock();
  return 0;
}

int TSurface::Draw() {
  DrawBegin();
  DrawMid();
  DrawEnd();
  return 0;
}

void TSurface::DrawBegin() {
  for (TVertexArray* a : {vertexarray.Get(), normalarray.Get(), texcoordarray[0].Get(), texcoordarray[1].Get(),
                          colorarray.Get(), tangentarray.Get(), binormalarray.Get()})
    if (a) a->Enable();
  if (indicearray) indicearray->Enable();
  // Bone weights come after the colours, so they own the colour array when
  // a surface has both.
  if (boneindicearray) boneindicearray->Enable();
  if (boneweightarray) boneweightarray->Enable();
}

void TSurface::DrawEnd() {
  for (TVertexArray* a : {vertexarray.Get(), normalarray.Get(), texcoordarray[0].Get(), texcoordarray[1].Get(),
                          colorarray.Get(), tangentarray.Get(), binormalarray.Get()})
    if (a) a->Disable();
  if (indicearray) indicearray->Disable();
  if (boneindicearray) boneindicearray->Disable();
  if (boneweightarray) boneweightarray->Disable();
}

int TSurface::ShadowBegin(int usetexcoords) {
  if (vertexarray) vertexarray->Enable();
  if (indicearray) indicearray->Enable();
  if (colorarray) colorarray->Enable();
  if (usetexcoords && texcoordarray[0]) texcoordarray[0]->Enable();
  if (boneindicearray) boneindicearray->Enable();
  if (boneweightarray) boneweightarray->Enable();
  return 0;
}

int TSurface::ShadowEnd() {
  if (vertexarray) vertexarray->Disable();
  if (indicearray) indicearray->Disable();
  if (colorarray) colorarray->Disable();
  if (texcoordarray[0]) texcoordarray[0]->Disable();
  if (boneindicearray) boneindicearray->Disable();
  if (boneweightarray) boneweightarray->Disable();
  return 0;
}

int TSurface::DrawableVertices() {
  if (!vertexarray) return 0;
  size_t fewest = SIZE_MAX;
  for (const TVertexArray* a : {vertexarray.Get(), normalarray.Get(), texcoordarray[0].Get(),
                                texcoordarray[1].Get(), colorarray.Get(), tangentarray.Get(), binormalarray.Get(),
                                boneindicearray.Get(), boneweightarray.Get()}) {
    if (!a) continue;
    const size_t per = VertexBytes(*a);
    if (per == 0) return 0;
    const size_t bytes = a->buffer ? size_t(a->buffersize) : a->data->Size();
    fewest = std::min(fewest, bytes / per);
  }
  return int(std::min<size_t>(fewest, INT32_MAX));
}

int TSurface::DrawableCount() {
  const int drawable = DrawableVertices();
  if (!indicearray) return std::min(CountVertices(), drawable);
  TElementArray& e = *indicearray;
  int count = e.Count();
  if (e.buffer) {
    // The upload was checked against the vertices of its Lock; streams that
    // have since become shorter need the indices checked again.
    if (e.vertexcount < 0 || drawable < e.vertexcount) {
      e.vertexcount = drawable;
      if (!e.Check() || e.data->Size() != size_t(e.buffersize)) return -1;
    }
    const int size = TypeSize(e.type_);
    if (size > 0) count = std::min(count, e.buffersize / size);
  } else {
    // Client-side indices are read at the draw: check them against what
    // the streams hold now (Check warns about the first bad index).
    e.vertexcount = drawable;
    if (!e.Check()) return -1;
  }
  return count;
}

void TSurface::DrawMid() {
  const int count = DrawableCount();
  if (count < 0) return;
  if (!indicearray) {
    glDrawArrays(GLenum(mode), 0, count);
  } else {
    TElementArray& e = *indicearray;
    glDrawElements(GLenum(e.mode), count, GLenum(e.type_), e.buffer ? nullptr : e.data->Buf());
  }
  TWorldBase::indicesDrawn += count;
}
