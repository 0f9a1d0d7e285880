#include "gfx/Query.h"

#include <GL/glew.h>

#include "core/Error.h"
#include "gfx/OpenGLHelper.h"
#include "platform/Window.h"

int32_t TQuery::active = 0;

std::vector<uint32_t>& TQuery::dump() {
  static auto* names = new std::vector<uint32_t>;
  return *names;
}

int32_t TQuery::dumpcount() { return int32_t(dump().size()); }

void TQuery::Dump() {
  std::vector<uint32_t>& names = dump();
  if (names.empty()) return;
  if (GLContextCurrent()) glDeleteQueriesARB(GLsizei(names.size()), names.data());
  names.clear();
}

TQuery::TQuery() {
  RequireGLContext();
  if (active) throw FatalError("Query is still active.");
  GLuint name = 0;
  glGenQueriesARB(1, &name);
  id = int32_t(name);
  Dump();
}

TQuery::~TQuery() {
  std::vector<uint32_t>& names = dump();
  if (names.size() >= kDumpSize) {
    // Names can only be deleted outside an active query. A destructor cannot
    // raise, so with a query active the queue grows past its size instead
    // and is emptied at the next chance.
    if (!active) Dump();
  }
  if (names.capacity() == 0) names.reserve(1024);
  names.push_back(uint32_t(id));
}

void TQuery::DrawBegin() {
  if (active) throw FatalError("Query is still active.");
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(-1, -1);
  glBeginQueryARB(GL_SAMPLES_PASSED_ARB, GLuint(id));
  active = 1;
  counted = 1;
}

void TQuery::DrawEnd() {
  if (!active) throw FatalError("No query is active.");
  glEndQueryARB(GL_SAMPLES_PASSED_ARB);
  if (counted == 1) counted = 2;
  glEnable(GL_CULL_FACE);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  active = 0;
}

int32_t TQuery::Available() {
  if (_available) return 1;
  // A name that never counted has no result object, and one still counting
  // has none yet: asking GL about either is an error that would end the
  // program at the next check.
  if (counted != 2) return 0;
  GLint v = 0;
  glGetQueryObjectivARB(GLuint(id), GL_QUERY_RESULT_AVAILABLE_ARB, &v);
  _available = v ? 1 : 0;
  return _available;
}

int32_t TQuery::GetResult() {
  if (!Available()) return 0;
  if (result == -1) {
    GLuint v = 0;
    glGetQueryObjectuivARB(GLuint(id), GL_QUERY_RESULT_ARB, &v);
    result = int32_t(v);
  }
  return result;
}

int32_t TQuery::GetCounterBits() { return Available() ? counter_bits : 0; }
