// A randomized test against a simple model of the file: hundreds of resources through
// random add, remove, change, release, detach, attribute and write-back steps; after every
// write-back a fresh open must read exactly what the model holds.
#include <random>

#include "rsrc_fixture.h"

namespace rtest {
namespace {

// The changed flag is only true while h is set: adding and changing leave the handle in place,
// letting go skips changed resources, and a write-back clears the flag.
struct MRes {
  int32_t id = 0;
  std::string name;  // empty: no name
  int32_t attr = 0;  // without the changed bit
  std::string data;
  Handle h;  // the data handle while loaded
  bool changed = false;
};
// Kept only while it has a resource: StepRemove drops the type with its last one. A type added
// again later goes to the end of the list.
struct MType {
  std::string type;
  std::vector<MRes> res;  // list order
};

// Each step makes the same change to the open file f_ and to model_, and checks the code the
// manager answers. The order of model_ has to match the manager's type and index order, because
// StepWriteBack compares whole lists and StepCheckOne relies on which resource comes first.
class ModelTest : public RsrcTest {
 protected:
  int32_t ArenaSize() override { return 8 << 20; }

  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }
  std::string RandomName() {
    // Half the resources have no name. The others draw 1 to 12 characters from five, so names that
    // differ only in case, or not at all, do occur within a type.
    if (rng_() % 2) return "";
    std::string s(rng_() % 12 + 1, 'a');
    for (char& c : s) c = "aAbB_"[rng_() % 5];
    return s;
  }
  // A random resource of the model: its type and index, or false when there is none.
  bool Pick(size_t* t, size_t* i) {
    size_t total = 0;
    for (const MType& mt : model_) total += mt.res.size();
    if (total == 0) return false;
    // Every resource is equally likely. With types of 3 and 2 resources and k = 4, the first type
    // takes off 3 and leaves index 1 of the second. Since k is below total, the loop stops before
    // the end of model_.
    size_t k = rng_() % total;
    for (*t = 0; k >= model_[*t].res.size(); ++*t) k -= model_[*t].res.size();
    *i = k;
    return true;
  }
  // The resource's handle, fetched (and so loaded) when it is not loaded.
  Handle Fetch(MType& mt, MRes& r) {
    if (!r.h) {
      Handle h;
      EXPECT_EQ(RGetByID(f_, T4(mt.type), r.id, &h), kNoErr);
      r.h = h;
    }
    return r.h;
  }

  void StepAdd() {
    std::string type = std::string("TYP") + static_cast<char>('0' + rng_() % 8);
    // Ids run from -50 to 349 over eight types, so some adds hit an id already in use.
    int32_t id = static_cast<int32_t>(rng_() % 400) - 50;
    MRes r{id, RandomName(), 0, RandomBytes(rng_() % 300), Handle(), true};
    auto mt =
        std::find_if(model_.begin(), model_.end(), [&](const MType& m) { return m.type == type; });
    bool dup = mt != model_.end() && std::any_of(mt->res.begin(), mt->res.end(),
                                                 [&](const MRes& x) { return x.id == id; });
    Handle h = H(r.data);
    int32_t e = RAdd(h, f_, T4(type), id, SStr(r.name).p());
    if (dup) {
      ASSERT_EQ(e, kRsrcNotAddedErr);
      // A refused add leaves the handle with the caller, so it is freed here and the model stays
      // as it was.
      AZFreeHandle(h);
      return;
    }
    ASSERT_EQ(e, kNoErr);
    r.h = h;
    if (mt == model_.end()) {
      model_.push_back({type, {r}});
    } else {
      // A new resource of a known type becomes its index 1, while a new type goes behind the
      // others.
      mt->res.insert(mt->res.begin(), r);
    }
  }

  void StepRemove(size_t t, size_t i) {
    MRes& r = model_[t].res[i];
    Handle h = Fetch(model_[t], r);
    // A protected resource is answered as not found and stays in the file; only the handle
    // recorded by Fetch is new in the model.
    if (r.attr & kRsrcProtected) {
      ASSERT_EQ(RRemove(h, f_), kRsrcNotFoundErr);
      return;
    }
    ASSERT_EQ(RRemove(h, f_), kNoErr);
    ASSERT_EQ(Bytes(h), r.data);
    // Once removed, the handle belongs to the test and still holds the data. The erase comes last
    // because r refers into the vector.
    AZFreeHandle(h);
    model_[t].res.erase(model_[t].res.begin() + static_cast<std::ptrdiff_t>(i));
    if (model_[t].res.empty()) model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(t));
  }

  void StepChange(size_t t, size_t i) {
    MRes& r = model_[t].res[i];
    Handle h = Fetch(model_[t], r);
    r.data = RandomBytes(rng_() % 400);
    ASSERT_EQ(AZSetHandleSize(h, static_cast<int32_t>(r.data.size())), kNoErr);
    if (!r.data.empty()) std::memcpy(AZDeref(h), r.data.data(), r.data.size());
    ASSERT_EQ(RChanged(h), kNoErr);
    r.changed = true;
  }

  // Release or detach an unchanged resource; a changed one may not be.
  void StepLetGo(size_t t, size_t i, bool detach) {
    MRes& r = model_[t].res[i];
    if (r.changed) return;
    Handle h = Fetch(model_[t], r);
    if (detach) {
      ASSERT_EQ(RDetach(h), kNoErr);
      ASSERT_EQ(Bytes(h), r.data);
      // A detached handle is the test's to free; a released one must not be touched again, so its
      // bytes are not checked.
      AZFreeHandle(h);
    } else {
      ASSERT_EQ(RRelease(h), kNoErr);
    }
    r.h = Handle();
  }

  void StepAttrs(size_t t, size_t i) {
    MRes& r = model_[t].res[i];
    Handle h = Fetch(model_[t], r);
    static const int32_t bits[] = {0x04, 0x08, 0x10, 0x40};
    r.attr = 0;
    for (int32_t b : bits) r.attr |= rng_() % 3 == 0 ? b : 0;
    // The changed bit is passed along as it stands, since setting attributes must not alter what
    // RNumChanged counts.
    ASSERT_EQ(RSetAttrs(h, r.attr | (r.changed ? kRsrcChanged : 0)), kNoErr);
  }

  void StepCheckOne(size_t t, size_t i) {
    MRes& r = model_[t].res[i];
    Handle h = Fetch(model_[t], r);
    ASSERT_EQ(Bytes(h), r.data);
    int32_t id = 0, attrs = 0;
    OSType type = 0;
    uint8_t name[256];
    ASSERT_EQ(RGetInfo(h, &id, &type, name), kNoErr);
    ASSERT_EQ(id, r.id);
    ASSERT_EQ(TypeText(type), model_[t].type);
    ASSERT_EQ(FromSStr(name), r.name);
    ASSERT_EQ(RGetAttrs(h, &attrs), kNoErr);
    ASSERT_EQ(attrs, r.attr | (r.changed ? kRsrcChanged : 0));
    if (r.name.empty()) return;
    // The first resource of the type with the name, letters folded.
    auto same = [&](const MRes& x) {
      if (x.name.size() != r.name.size()) return false;
      for (size_t k = 0; k < x.name.size(); ++k) {
        if (ToLowerChar(x.name[k]) != ToLowerChar(r.name[k])) return false;
      }
      return true;
    };
    // The search cannot fail, because r matches itself. An earlier resource whose name differs
    // only in case wins.
    MRes& first = *std::find_if(model_[t].res.begin(), model_[t].res.end(), same);
    Handle g;
    ASSERT_EQ(RGetNamed(f_, T4(model_[t].type), SStr(r.name).p(), &g), kNoErr);
    // The lookup by name may have loaded the first match, so its handle is recorded for later
    // steps.
    if (!first.h) first.h = g;
    ASSERT_EQ(g, first.h);
  }

  void StepWriteBack() {
    int32_t changed = 0;
    for (const MType& mt : model_) {
      for (const MRes& r : mt.res) changed += r.changed;
    }
    if (!model_.empty()) {
      ASSERT_EQ(RNumChanged(f_), changed);
    }
    bool close = rng_() % 2;
    if (close) {
      ASSERT_EQ(RCloseFile(f_), kNoErr);
      f_ = Open("model.ksb");
    } else {
      ASSERT_EQ(RUpdateFile(f_), kNoErr);
    }
    for (MType& mt : model_) {
      for (MRes& r : mt.res) {
        r.changed = false;
        // Closing ends every handle of the file, whereas after RUpdateFile the loaded ones stay
        // valid and are used again.
        if (close) r.h = Handle();
      }
    }
    std::vector<Seen> want;
    for (const MType& mt : model_) {
      for (const MRes& r : mt.res) want.push_back({mt.type, r.id, r.name, r.attr, r.data});
    }
    // A second, read-only open reads the file from disk while f_ stays open, so its list shows
    // what was written and not what f_ holds in memory.
    FileRef g = Open("model.ksb", kRsrcReadOnly);
    ASSERT_EQ(List(g), want);
    ASSERT_EQ(RCloseFile(g), kNoErr);
    std::string file = Read("model.ksb");
    // The map ends the file, and it starts right behind the 32-byte header and the data area.
    ASSERT_EQ(file.size(), GetBE32(file, 16) + GetBE32(file, 20));
    ASSERT_EQ(GetBE32(file, 16), 32 + GetBE32(file, 28));
    ++writeBacks_;
  }

  // The fixed seed gives the same steps on each run, so a reported step number can be reproduced.
  std::mt19937 rng_{4711};
  std::vector<MType> model_;
  FileRef f_ = 0;
  int writeBacks_ = 0;
};

TEST_F(ModelTest, RandomStepsAgreeWithTheModel) {
  gMsg.msgEnabled = 0;  // duplicate ids and unchanged write-backs print their messages
  f_ = CreateOpen("model.ksb");
  size_t most = 0;
  for (int step = 0; step < 4000; ++step) {
    // Out of 100 rolls, 35 add, 12 remove, 13 change, 8 release, 8 detach, 6 set attributes, 13
    // check and 5 write back. With an empty model, rolls 35 to 94 do nothing.
    unsigned roll = rng_() % 100;
    size_t t = 0, i = 0;
    if (roll < 35) {
      StepAdd();
    } else if (roll < 95 && Pick(&t, &i)) {
      if (roll < 47) {
        StepRemove(t, i);
      } else if (roll < 60) {
        StepChange(t, i);
      } else if (roll < 68) {
        StepLetGo(t, i, false);
      } else if (roll < 76) {
        StepLetGo(t, i, true);
      } else if (roll < 82) {
        StepAttrs(t, i);
      } else {
        StepCheckOne(t, i);
      }
    } else if (roll >= 95) {
      StepWriteBack();
    }
    // A failed ASSERT only leaves the step function it is in; this ends the run before later steps
    // work on a model that no longer agrees.
    ASSERT_FALSE(HasFatalFailure()) << "step " << step;
    size_t n = 0;
    for (const MType& mt : model_) n += mt.res.size();
    most = std::max(most, n);
  }
  // Covers the steps made since the last random write-back.
  StepWriteBack();
  gMsg.msgEnabled = 1;
  // These bounds make sure the run really reached a large file and many write-backs; about 200 of
  // the 4000 steps write back.
  EXPECT_GT(most, 200u);
  EXPECT_GT(writeBacks_, 100);
  EXPECT_EQ(OtherFiles({"model.ksb"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace rtest
