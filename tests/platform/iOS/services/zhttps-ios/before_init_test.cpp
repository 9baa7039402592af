// Before any zhttps_init_service the service has no tables: requests still
// run to their end, but nothing is stored. Runs in a process of its own.
#include "zhttps-ios.h"

#include "ZRequest.h"
#include "https_test_server.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

int finalStatus(int id) {
  int status = ZRequestStatusPending;
  testsupport::waitUntil([&] { return (status = zhttps_get_request_status(id)) != ZRequestStatusPending; });
  return status;
}

TEST(HttpsBeforeInit, RequestsFinishButNothingIsStored) {
  auto &server = testsupport::HttpsTestServer::shared();
  const int early = zhttps_create_request_https("", server.url("/id/1").c_str(), "");
  EXPECT_EQ(finalStatus(early), ZRequestStatusDone);
  EXPECT_EQ(zhttps_get_https_response_code(early), -1);
  EXPECT_STREQ(zhttps_get_https_response_headers(early), "");
  size_t length = 7;
  zhttps_get_https_response_data(early, &length);
  EXPECT_EQ(length, 0u);
  zhttps_delete_request(early); // with no tables, deletion still works

  ASSERT_EQ(zhttps_init_service(), 1);
  EXPECT_EQ(zhttps_get_https_response_code(early), -1);
  const int later = zhttps_create_request_https("", server.url("/id/2").c_str(), "");
  EXPECT_EQ(finalStatus(later), ZRequestStatusDone);
  EXPECT_EQ(zhttps_get_https_response_code(later), 200);
}

} // namespace
