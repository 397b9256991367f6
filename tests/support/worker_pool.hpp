// Waiting out the blocking work that earlier calls left on morv_core's
// worker pool.
//
// `workers_drained()` blocks until every worker of the pool is free at once,
// which it can be only when every job queued before the call has ended; it
// returns false when that does not happen within a generous bound, so that
// work that never ends fails the test instead of hanging it.
//
//   ASSERT_TRUE(morv_test::workers_drained());
//   EXPECT_EQ(server.request_count(), sent_before_the_deadline);
#pragma once

namespace morv_test {

bool workers_drained();

}  // namespace morv_test
