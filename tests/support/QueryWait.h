#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gfx/Query.h"

// The answer of an occlusion query once the GL has finished the drawing. A
// loaded machine can take long to get there, so the wait is for the answer
// itself, with a deadline far beyond any normal run; a query still
// unanswered then is a failure of its own, never read as 0 samples.
inline int32_t WaitForQueryAnswer(TQuery* q) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  glFinish();
  while (!q->Available()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the occlusion query was never answered";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    glFinish();
  }
  return q->GetResult();
}
