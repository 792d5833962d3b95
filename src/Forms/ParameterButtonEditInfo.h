#pragma once
// The state behind one link edit, file edit, trigger-menu item or dependent-lookup refresher of a
// generated form; owned by the form that holds the control.

#include "Platform/Vcl/Component.h"

#include <cstdint>
#include <memory>

class TControl;
class TDataSet;
class TStringList;

class TParameterButtonEditInfo : public TComponent {
  VESK_CLASS(TParameterButtonEditInfo)

 public:
  TParameterButtonEditInfo(TComponent* owner, double tableId, std::int32_t linkObjectClassId);
  ~TParameterButtonEditInfo() override;

  TControl* SearchEdit = nullptr;
  TDataSet* ParametersDataSet = nullptr;
  // A link edit's chosen record id, a file edit's size limit in bytes, a menu item's id holder.
  double* IdRef = nullptr;
  double TableId = 0;
  double TriggerId = 0;
  std::int32_t LinkObjectClassId = 0;
  std::int32_t MenuTriggerId = 0;
  TControl* Control = nullptr;
  TStringList* DependentParameters = nullptr;

  // What the info made for itself; IdRef and DependentParameters may point into these.
  std::unique_ptr<double> OwnedIdRef;
  std::unique_ptr<TStringList> OwnedDependentParameters;
};
