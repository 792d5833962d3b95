#include "Utils/Data/MemData.h"

VESK_DEFINE_CLASS(TdxMemPersistent, TPersistent, nullptr, nullptr)

RawByteString TdxMemPersistent::Data() const {
  return RawByteString(static_cast<const char*>(data_.Memory()), static_cast<std::size_t>(data_.Size()));
}

void TdxMemPersistent::SetData(const RawByteString& bytes) {
  data_.Clear();
  if (!bytes.empty()) data_.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  data_.SetPosition(0);
}

void TdxMemPersistent::LoadData() {
  if (loading_) return;  // LoadFromStream reopens the data set, which asks again
  const bool wasLoading = dataSet_->IsLoading();
  struct Restore {
    TdxMemPersistent* self;
    bool wasLoading;
    ~Restore() {
      self->loading_ = false;
      self->dataSet_->SetLoading(wasLoading);
    }
  } restore{this, wasLoading};
  loading_ = true;
  // Silent, like the rest of a load: the reopen inside must not fire the open and close events.
  dataSet_->SetLoading(true);
  data_.SetPosition(0);
  dataSet_->LoadFromStream(data_);
}

void TdxMemPersistent::SaveData() {
  data_.Clear();
  dataSet_->SaveToStream(data_);
}

void TdxCustomMemData::Loaded() {
  TDataSet::Loaded();
  if (persistent_->Option() == poLoad && Active() && persistent_->HasData()) persistent_->LoadData();
}
