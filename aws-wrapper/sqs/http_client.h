// The message-queue client over the service's HTTP query interface: form-encoded requests signed
// with Signature Version 4, XML answers bounded in size.
#pragma once

#include "aws-wrapper/config/config.h"
#include "aws-wrapper/sqs/sqs.h"
#include "aws-wrapper/wire/http.h"
#include "aws-wrapper/wire/xml.h"

namespace aws_wrapper::sqs {

class HttpClient : public Client {
 public:
  explicit HttpClient(config::PlatformConfig platform) : platform_(std::move(platform)) {}

  std::string GetQueueUrl(const Context& ctx, const std::string& name) const override;
  std::vector<BatchFailure> SendMessageBatch(const Context& ctx, const std::string& url,
                                             const std::vector<BatchEntry>& entries) const override;
  std::vector<ReceivedMessage> ReceiveMessage(const Context& ctx, const std::string& url,
                                              int wait_seconds, int max_messages) const override;
  void DeleteMessage(const Context& ctx, const std::string& url,
                     const std::string& receipt_handle) const override;

 private:
  // Sends one action with its parameters; a status of 300 or more throws the service's error
  // ("Code: Message"). Gives the answer's result element.
  wire::XmlElement Call(const Context& ctx, const std::string& action, wire::Pairs params,
                        std::chrono::milliseconds timeout) const;

  config::PlatformConfig platform_;
};

}  // namespace aws_wrapper::sqs
