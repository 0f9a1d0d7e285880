#pragma once
#include <cstdint>
#include <string>

#include "core/Object.h"
#include "gfx/Shader.h"
#include "gfx/detail/GfxFiles.h"

// LoadShader for the paths a file names (a material's "shader" line): a path
// that resolves outside that file's scope is refused like a missing file,
// with the same warnings.
Ref<TShader> LoadShaderNamedBy(const TAssetScope& scope, const std::string& vertpath, const std::string& fragpath,
                               const std::string& defines = "", int32_t version = 0);
