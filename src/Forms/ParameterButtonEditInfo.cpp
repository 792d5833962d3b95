#include "Forms/ParameterButtonEditInfo.h"

#include "Platform/Rtl/Classes.h"

VESK_DEFINE_CLASS(TParameterButtonEditInfo, TComponent, nullptr, nullptr)

TParameterButtonEditInfo::TParameterButtonEditInfo(TComponent* owner, double tableId, std::int32_t linkObjectClassId)
    : TComponent(owner), TableId(tableId), LinkObjectClassId(linkObjectClassId) {}

TParameterButtonEditInfo::~TParameterButtonEditInfo() = default;
