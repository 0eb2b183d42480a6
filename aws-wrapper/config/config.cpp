#include "aws-wrapper/config/config.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/errors/errors.h"
#include "platform/utf8/space.h"

namespace aws_wrapper::config {
namespace {

using platform::errors::Errorf;
using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

constexpr std::streamsize kMaxSharedFileBytes = 1 << 20;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "[section]" lines and "key = value" lines; comments start with "#" or ";". An absent file reads
// as empty; a file that exists and cannot be read, or is too large, is an error. Values are never
// quoted in errors: they may be secrets.
IniFile ReadIni(const std::string& path) {
  IniFile file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return file;
  std::string content(kMaxSharedFileBytes + 1, '\0');
  in.read(content.data(), kMaxSharedFileBytes + 1);
  if (in.bad()) throw Errorf("failed to read the shared configuration file {}", path);
  if (in.gcount() > kMaxSharedFileBytes) {
    throw Errorf("shared configuration file {} is larger than {} bytes", path, kMaxSharedFileBytes);
  }
  content.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(content);
  std::string line;
  std::string section;
  while (std::getline(lines, line)) {
    line = std::string(platform::utf8::TrimSpace(line));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(platform::utf8::TrimSpace(line.substr(1, line.size() - 2)));
      file[section];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;  // nested sub-settings and strays
    const std::string_view view(line);
    file[section][std::string(platform::utf8::TrimSpace(view.substr(0, eq)))] =
        std::string(platform::utf8::TrimSpace(view.substr(eq + 1)));
  }
  return file;
}

std::string HomeFile(const char* override_variable, const char* name) {
  std::string path = Env(override_variable);
  if (!path.empty()) return path;
  std::string home = Env("HOME");
  return home.empty() ? "" : home + "/.aws/" + name;
}

}  // namespace

PlatformConfig Config::AWSConfig(const platform::context::Context& ctx) const {
  ctx.ThrowIfDone();
  PlatformConfig out;
  std::string env_profile = Env("AWS_PROFILE");
  out.profile = !profile.empty() ? profile : !env_profile.empty() ? env_profile : "default";
  bool named = !profile.empty() || !env_profile.empty();

  std::string credentials_path = HomeFile("AWS_SHARED_CREDENTIALS_FILE", "credentials");
  std::string config_path = HomeFile("AWS_CONFIG_FILE", "config");
  IniFile credentials_file = credentials_path.empty() ? IniFile{} : ReadIni(credentials_path);
  IniFile config_file = config_path.empty() ? IniFile{} : ReadIni(config_path);
  // The configuration file names profiles "profile NAME", except the default one.
  std::string config_section = out.profile == "default" ? "default" : "profile " + out.profile;
  const Section* from_credentials =
      credentials_file.count(out.profile) ? &credentials_file.at(out.profile) : nullptr;
  const Section* from_config =
      config_file.count(config_section) ? &config_file.at(config_section) : nullptr;
  if (named && !from_credentials && !from_config) {
    throw Errorf("failed to get shared config profile, {}", out.profile);
  }
  auto setting = [](const Section* section, const char* key) -> std::string {
    if (!section) return "";
    auto it = section->find(key);
    return it == section->end() ? "" : it->second;
  };

  // Credentials: the explicit pair, the environment (unless a profile was named explicitly), the
  // credentials file, the configuration file.
  if (!access_key.empty() && !secret_key.empty()) {
    out.credentials = {access_key, secret_key, ""};
  } else if (profile.empty() && !Env("AWS_ACCESS_KEY_ID").empty() &&
             !Env("AWS_SECRET_ACCESS_KEY").empty()) {
    out.credentials = {Env("AWS_ACCESS_KEY_ID"), Env("AWS_SECRET_ACCESS_KEY"),
                       Env("AWS_SESSION_TOKEN")};
  } else {
    for (const Section* section : {from_credentials, from_config}) {
      wire::Credentials found{setting(section, "aws_access_key_id"),
                              setting(section, "aws_secret_access_key"),
                              setting(section, "aws_session_token")};
      if (found.Complete()) {
        out.credentials = std::move(found);
        break;
      }
    }
  }

  // Region: the override, the environment, the profile.
  for (const std::string& candidate :
       {region, Env("AWS_REGION"), Env("AWS_DEFAULT_REGION"), setting(from_config, "region")}) {
    if (!candidate.empty()) {
      out.region = candidate;
      break;
    }
  }

  // Endpoint: the override, the environment (the service's own variable first), the profile.
  for (const std::string& candidate :
       {endpoint, Env("AWS_ENDPOINT_URL"), setting(from_config, "endpoint_url")}) {
    if (!candidate.empty()) {
      out.endpoint = candidate;
      break;
    }
  }
  if (endpoint.empty()) {
    out.s3_endpoint = Env("AWS_ENDPOINT_URL_S3");
    out.sqs_endpoint = Env("AWS_ENDPOINT_URL_SQS");
  }
  for (const std::string* address : {&out.endpoint, &out.s3_endpoint, &out.sqs_endpoint}) {
    if (!address->empty()) wire::ParseEndpoint(*address);  // throws for a malformed address
  }
  return out;
}

std::string PlatformConfig::EndpointFor(std::string_view service) const {
  if (service == "s3" && !s3_endpoint.empty()) return s3_endpoint;
  if (service == "sqs" && !sqs_endpoint.empty()) return sqs_endpoint;
  return endpoint;
}

}  // namespace aws_wrapper::config
