#pragma once

#include <hk/hkString.hpp>
#include <hk/hkTmpnam.hpp>
#include <hk/hk_md5ChecksumRec.hpp>
