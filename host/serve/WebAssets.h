// The page's files, compiled into the binary at build time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvesk::serve {

struct WebAsset {
  const char* path;  // as requested, e.g. "/app.js"
  const unsigned char* data;
  std::size_t size;
};

const std::vector<WebAsset>& WebAssets();

}  // namespace tarvesk::serve
