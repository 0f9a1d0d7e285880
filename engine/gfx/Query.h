#pragma once
#include <cstdint>
#include <vector>

#include "core/Object.h"

// One occlusion query counting the samples that pass while proxy geometry is
// drawn between DrawBegin and DrawEnd. Only one query can be active at a
// time. Released query names are deleted in batches, at the next query's
// creation.
class TQuery : public Object {
public:
  // A query with a fresh GL name; raises FatalError("Query is still active.")
  // while another query is active.
  TQuery();
  ~TQuery() override;

  int32_t id = 0;
  int32_t _available = 0;
  int32_t result = -1;
  int32_t pixels = 10;
  int32_t counter_bits = 0;
  int32_t counted = 0;  // 0 never began, 1 counting, 2 ended at least once

  // Starts counting: colour and depth writes, culling off; polygon offset on.
  // FatalError("Query is still active.") while a query is active.
  virtual void DrawBegin();
  // Ends counting and turns writes and culling back on.
  // FatalError("No query is active.") when none is.
  virtual void DrawEnd();
  // 1 when the result can be read without waiting; 0 for a query that never
  // began or is still counting.
  virtual int32_t Available();
  // The number of samples that passed, 0 while not available; fetched once.
  virtual int32_t GetResult();
  // 0 while not available, afterwards counter_bits.
  virtual int32_t GetCounterBits();

  // Deletes every queued query name in one call.
  static void Dump();

  static int32_t active;
  // Names of released queries waiting to be deleted.
  static std::vector<uint32_t>& dump();
  static int32_t dumpcount();
  // How many names the queue holds before it is emptied.
  static constexpr size_t kDumpSize = 1000000;
};
