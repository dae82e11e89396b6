#pragma once

// Opaque records of a loaded schema and of an open repository; their layout is
// private to the store.
namespace orq::detail {
struct SchemaRecord;
struct PackageRecord;
struct ClassRecord;
struct PropertyRecord;
class RepositoryImpl;
}  // namespace orq::detail
