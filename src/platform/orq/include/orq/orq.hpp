#pragma once

// Everything of the object repository store.
#include <orq/AnyOfCondition.hpp>
#include <orq/BulkDeleter.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/CollectionHandle.hpp>
#include <orq/Conditions.hpp>
#include <orq/DataModel.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>
#include <orq/SchemaHandle.hpp>
#include <orq/Value.hpp>
