/*
 * Draws rectangles inside occlusion queries and checks the sample counts, the GL state left behind
 * and the fate of released query names. A query is counted between DrawBegin and DrawEnd, one at a
 * time, and its answer is waited for afterwards. Released names go into a list shared by all
 * queries, which is emptied when the next query is made or when the list is full. DrawEnd leaves
 * face culling on, so the tests switch it off again.
 */
#include <gtest/gtest.h>

#include "GLTest.h"
#include "core/Error.h"
#include "gfx/Query.h"
#include "support/QueryWait.h"

namespace {

void Rect(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y0, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x0, y1, z);
  glEnd();
}

}  // namespace

TEST_F(GLTest, OcclusionQueryCountsVisibleSamplesOnly) {
  TestFramebuffer fb(32, 32);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // An occluder over the left half, near the viewer (smaller z is nearer).
  Rect(-1, -1, 0, 1, -0.5f);

  Ref<TQuery> hidden(new TQuery);
  Ref<TQuery> visible(new TQuery);
  EXPECT_EQ(hidden->result, -1);
  hidden->DrawBegin();
  // Lies within the left half at z 0.5, behind the occluder at -0.5, so every sample fails the
  // depth test and the count is 0.
  Rect(-0.9f, -0.5f, -0.1f, 0.5f, 0.5f);
  hidden->DrawEnd();
  visible->DrawBegin();
  Rect(0.1f, -0.5f, 0.9f, 0.5f, 0.5f);
  visible->DrawEnd();

  EXPECT_EQ(WaitForQueryAnswer(hidden), 0);
  EXPECT_GT(WaitForQueryAnswer(visible), 0);
  EXPECT_EQ(visible->GetCounterBits(), 0);
  // The proxy wrote neither colour nor depth, and writes are back on.
  EXPECT_EQ(fb.Pixel(20, 16), 0x000000FFu);
  // Colour writes must be off while the proxy is drawn; the mask shows that DrawEnd turned them on
  // again.
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[3]);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
}

TEST_F(GLTest, OneQueryAtATimeAndReleasedNamesWaitForTheNextQuery) {
  Ref<TQuery> a(new TQuery);
  a->DrawBegin();
  // Even creating a second query is refused while one is counting.
  EXPECT_THROW({ Ref<TQuery> b(new TQuery); }, FatalError);
  EXPECT_THROW(a->DrawBegin(), FatalError);
  a->DrawEnd();
  glDisable(GL_CULL_FACE);
  EXPECT_THROW(a->DrawEnd(), FatalError);

  // The name is copied because the object is gone when GL is asked about it.
  GLuint name = GLuint(a->id);
  int32_t before = TQuery::dumpcount();
  a = nullptr;
  EXPECT_EQ(TQuery::dumpcount(), before + 1);
  EXPECT_EQ(glIsQueryARB(name), GL_TRUE) << "deleted too early";
  Ref<TQuery> c(new TQuery);
  EXPECT_EQ(TQuery::dumpcount(), 0);
  // If the new query was given the same number, GL still answers false, since a name becomes a
  // query only when first begun.
  EXPECT_EQ(glIsQueryARB(name), GL_FALSE);
}

TEST_F(GLTest, FullDumpQueueIsEmptiedInOneGoBeforeTheNextName) {
  // Empties what earlier tests released, so the counts below start from 0.
  TQuery::Dump();
  std::vector<Ref<TQuery>> queries(TQuery::kDumpSize + 1);
  for (auto& q : queries) q = new TQuery;
  GLuint first = GLuint(queries.front()->id);
  GLuint last = GLuint(queries.back()->id);
  // GL knows a name as a query only after its first use; without this pair the glIsQueryARB check
  // below would be false from the start.
  queries.front()->DrawBegin();
  queries.front()->DrawEnd();
  glDisable(GL_CULL_FACE);
  for (size_t i = 0; i < TQuery::kDumpSize; ++i) queries[i] = nullptr;
  EXPECT_EQ(size_t(TQuery::dumpcount()), TQuery::kDumpSize);
  EXPECT_EQ(glIsQueryARB(first), GL_TRUE);
  // The list is already full, so its names are deleted first and this one is then stored alone,
  // giving a count of 1.
  queries.back() = nullptr;
  EXPECT_EQ(TQuery::dumpcount(), 1);
  EXPECT_EQ(TQuery::dump().back(), last);
  EXPECT_EQ(glIsQueryARB(first), GL_FALSE);
  TQuery::Dump();
}

// A query that never counted, or is still counting, has no result to ask GL
// for: polling it answers "none yet" and leaves no GL error behind.
TEST_F(GLTest, PollingAQueryWithoutAResultAsksGLNothing) {
  TestFramebuffer fb(8, 8);
  Ref<TQuery> fresh(new TQuery);
  EXPECT_EQ(fresh->Available(), 0);
  EXPECT_EQ(fresh->GetResult(), 0);
  EXPECT_EQ(fresh->GetCounterBits(), 0);
  fresh->DrawBegin();
  Rect(-1, -1, 1, 1, 0);
  // The query is still open here, and asking GL for its result now would raise an error.
  EXPECT_EQ(fresh->Available(), 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  fresh->DrawEnd();
  glDisable(GL_CULL_FACE);
  EXPECT_GT(WaitForQueryAnswer(fresh), 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
