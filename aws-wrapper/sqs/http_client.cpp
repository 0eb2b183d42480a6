/*
 * Turns the queue operations into signed form posts and reads their XML answers. The public
 * methods build a parameter list and hand it to Call, which picks the host, encodes and signs the
 * request, sends it and turns error answers into thrown errors. What comes back is the action's
 * result element, from which the methods read their fields. No state changes between calls; the
 * platform configuration supplies region, endpoint and credentials.
 */
#include "aws-wrapper/sqs/http_client.h"

#include "aws-wrapper/wire/sigv4.h"
#include "aws-wrapper/wire/url.h"
#include "aws-wrapper/wire/xml.h"

namespace aws_wrapper::sqs {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

constexpr size_t kMaxAnswerBytes = 8 << 20;  // ten messages of the largest size fit many times
constexpr std::chrono::milliseconds kTimeout{30'000};

}  // namespace

wire::XmlElement HttpClient::Call(const Context& ctx, const std::string& action, wire::Pairs params,
                                  std::chrono::milliseconds timeout) const {
  // Both the default host name and the signature contain the region, so nothing can be sent
  // without one, not even to a configured endpoint.
  if (platform_.region.empty()) {
    throw Error("no region: set AWS_REGION or the region of the shared configuration profile");
  }
  wire::HttpRequest request;
  request.method = "POST";
  // A configured endpoint replaces scheme, host and path; otherwise only the regional host is set
  // and the request keeps its default scheme and path.
  if (std::string address = platform_.EndpointFor("sqs"); !address.empty()) {
    wire::Endpoint endpoint = wire::ParseEndpoint(address);
    request.scheme = endpoint.scheme;
    request.host = endpoint.host;
    request.path = endpoint.base + "/";
  } else {
    request.host = "sqs." + platform_.region + ".amazonaws.com";
  }
  params.insert(params.begin(), {{"Action", action}, {"Version", "2012-11-05"}});
  // Names and values are both encoded, since a message body may itself hold '&' or '=' and would
  // otherwise split into extra parameters: a&b travels as a%26b.
  for (const auto& [name, value] : params) {
    if (!request.body.empty()) request.body += '&';
    request.body += wire::UriEncode(name) + "=" + wire::UriEncode(value);
  }
  request.SetHeader("content-type", "application/x-www-form-urlencoded; charset=utf-8");
  // Signature Version 4 covers the host, the signed headers and a hash of the body, so signing
  // comes last; a change to these after this line would invalidate the signature.
  wire::Sign(request, platform_.credentials, {platform_.region, "sqs", true},
             std::chrono::system_clock::now());
  wire::HttpResponse response =
      wire::Send(ctx, request, {.max_body = kMaxAnswerBytes, .timeout = timeout});
  wire::XmlElement answer;
  try {
    answer = wire::ParseXml(response.body);
  } catch (const Error& e) {
    // An error status with a body that is not XML, such as a gateway's HTML page, is reported by
    // its status, which says more than the parser's complaint. Below 300 the parse error itself is
    // the cause and stays wrapped.
    if (response.status >= 300) {
      throw Errorf("{}: the service answered with status {}", action, response.status);
    }
    throw platform::errors::Wrapf(e, "{}: {}", action, e.Text());
  }
  // An ErrorResponse root counts as a failure whatever the status. Missing parts are filled in, so
  // an error without details and status 500 reads "HttpError: the service answered with status
  // 500".
  if (response.status >= 300 || answer.name == "ErrorResponse") {
    const wire::XmlElement* error = answer.Child("Error");
    std::string code = error ? error->ChildText("Code") : "";
    std::string message = error ? error->ChildText("Message") : "";
    if (code.empty()) code = "HttpError";
    if (message.empty())
      message = "the service answered with status " + std::to_string(response.status);
    throw Errorf("{}: {}", code, message);
  }
  // The element is named after the action, as in GetQueueUrlResult. Without one the caller gets an
  // empty element, and it is up to the caller whether that matters: GetQueueUrl throws,
  // DeleteMessage ignores it.
  const wire::XmlElement* result = answer.Child(action + "Result");
  return result ? *result : wire::XmlElement{};
}

std::string HttpClient::GetQueueUrl(const Context& ctx, const std::string& name) const {
  std::string url = Call(ctx, "GetQueueUrl", {{"QueueName", name}}, kTimeout).ChildText("QueueUrl");
  if (url.empty()) throw Errorf("GetQueueUrl: the answer holds no address for queue {}", name);
  return url;
}

std::vector<BatchFailure> HttpClient::SendMessageBatch(
    const Context& ctx, const std::string& url, const std::vector<BatchEntry>& entries) const {
  wire::Pairs params{{"QueueUrl", url}};
  // The service numbers list parameters from 1, so entries[0] becomes
  // SendMessageBatchRequestEntry.1.Id and .MessageBody.
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string prefix = "SendMessageBatchRequestEntry." + std::to_string(i + 1) + ".";
    params.emplace_back(prefix + "Id", entries[i].Id);
    params.emplace_back(prefix + "MessageBody", entries[i].MessageBody);
  }
  wire::XmlElement result = Call(ctx, "SendMessageBatch", std::move(params), kTimeout);
  std::vector<BatchFailure> failures;
  for (const wire::XmlElement* error : result.All("BatchResultErrorEntry")) {
    failures.push_back(
        {error->ChildText("Id"), error->ChildText("Code"), error->ChildText("Message")});
  }
  // Callers take an entry that is not reported as failed for sent, so an answer that leaves some
  // out must not pass. With 10 entries, 2 errors and 8 results are accepted; 2 errors and 7
  // results throw "9 of 10".
  if (failures.size() + result.All("SendMessageBatchResultEntry").size() != entries.size()) {
    throw Errorf("SendMessageBatch: the answer accounts for {} of {} entries",
                 failures.size() + result.All("SendMessageBatchResultEntry").size(),
                 entries.size());
  }
  return failures;
}

std::vector<ReceivedMessage> HttpClient::ReceiveMessage(const Context& ctx, const std::string& url,
                                                        int wait_seconds, int max_messages) const {
  // The service may hold a long poll open for wait_seconds before it answers, so that time is
  // added to the usual limit: a wait of 20 s gives 50 s.
  wire::XmlElement result = Call(ctx, "ReceiveMessage",
                                 {{"QueueUrl", url},
                                  {"WaitTimeSeconds", std::to_string(wait_seconds)},
                                  {"MaxNumberOfMessages", std::to_string(max_messages)}},
                                 std::chrono::seconds(wait_seconds) + kTimeout);
  std::vector<ReceivedMessage> messages;
  for (const wire::XmlElement* message : result.All("Message")) {
    messages.push_back({message->ChildText("MessageId"), message->ChildText("ReceiptHandle"),
                        message->ChildText("Body")});
  }
  return messages;
}

void HttpClient::DeleteMessage(const Context& ctx, const std::string& url,
                               const std::string& receipt_handle) const {
  Call(ctx, "DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", receipt_handle}}, kTimeout);
}

}  // namespace aws_wrapper::sqs
