#pragma once
// The host class system: packages, classes, methods, objects and values.

#include <hcs/COSClass.hpp>
#include <hcs/COSClassBuilder.hpp>
#include <hcs/COSClassInfo.hpp>
#include <hcs/COSClient.hpp>
#include <hcs/COSDataTypePtr.hpp>
#include <hcs/COSEnum.hpp>
#include <hcs/COSInterface.hpp>
#include <hcs/COSInternedBase.hpp>
#include <hcs/COSIterator.hpp>
#include <hcs/COSMethodInfo.hpp>
#include <hcs/COSMethodSignature.hpp>
#include <hcs/COSObject.hpp>
#include <hcs/COSPackage.hpp>
#include <hcs/COSPackageInfo.hpp>
#include <hcs/COSPropT.hpp>
#include <hcs/COSTypeRepository.hpp>
#include <hcs/COSValue.hpp>
#include <hcs/COSValueProp.hpp>
#include <hcs/COSVisitor.hpp>
#include <hcs/om.hpp>
