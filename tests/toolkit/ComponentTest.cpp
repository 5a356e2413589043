// Persistent assignment, component ownership, names, states, notifications and published methods.
#include "toolkit/Classes.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tk;

// ---------------------------------------------------------------------------------------------
// Assignment

class TApple : public TPersistent {
  public:
    TK_CLASS_NAME("TApple")
    int Seeds = 0;
};

class TPear : public TPersistent {
  public:
    TK_CLASS_NAME("TPear")
    int Seeds = 0;

  protected:
    // A pear knows how to turn itself into an apple, but not the other way round.
    void AssignTo(TPersistent* Dest) const override {
        // Apples are the one destination handled here; for others the base class has the last
        // word.
        if (auto* apple = dynamic_cast<TApple*>(Dest)) {
            apple->Seeds = Seeds;
            return;
        }
        TPersistent::AssignTo(Dest);
    }
};

TEST(PersistentAssign, FallsBackToTheSourcesAssignTo) {
    TPear pear;
    pear.Seeds = 7;
    TApple apple;
    // TApple does not override Assign, so the base version hands the work to the source, and
    // TPear::AssignTo copies the 7 seeds.
    apple.Assign(&pear);
    EXPECT_EQ(apple.Seeds, 7);
}

TEST(PersistentAssign, ErrorNamesBothClasses) {
    TApple apple;
    TPear pear;
    try {
        // The other direction has no conversion on either side. The message names the source first
        // and the destination second, and a null source is called "nil".
        pear.Assign(&apple);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TApple to a TPear");
    }
    try {
        apple.Assign(nullptr);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a nil to a TApple");
    }
}

// ---------------------------------------------------------------------------------------------
// Components that write what happens to them into a shared log, by component name (the name
// lives in the base class, so it is there while the base destructor announces a departure).

class TLogged : public TComponent {
  public:
    // The base constructor runs first, so the component joins its owner while its name is still
    // empty. Tests that compare names in arrival entries therefore create it without an owner and
    // insert it afterwards.
    TLogged(TComponent* AOwner, const std::string& AName, std::vector<std::string>* Log)
        : TComponent(AOwner), FLog(Log) {
        SetName(AName);
    }
    ~TLogged() override {
        // The state is read before the base destructor runs. It shows csDestroying when an owner
        // is taking its components down, but not when the component is deleted directly, and the
        // log entry keeps the two apart.
        const bool destroying = ComponentState().Contains(TComponentStateFlag::csDestroying);
        FLog->push_back("~" + Name() + (destroying ? "" : "(not marked)"));
    }
    TK_CLASS_NAME("TLogged")
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        FLog->push_back(Name() + (Operation == TOperation::opInsert ? " +" : " -") +
                        AComponent->Name());
        // Without this the link would go on pointing at a destroyed component.
        if (Operation == TOperation::opRemove && AComponent == Link)
            Link = nullptr;
    }
    // The old link is given up before the new one is registered, so that a component no longer
    // linked does not keep notifying this one. Null is allowed and just ends the link.
    void SetLink(TComponent* Value) {
        if (Link)
            RemoveFreeNotification(Link);
        Link = Value;
        if (Link)
            FreeNotification(Link);
    }
    TComponent* Link = nullptr;

  private:
    // Not owned. The destructor writes to it, so the vector has to outlive the component, and the
    // tests declare it before the owners.
    std::vector<std::string>* FLog;
};

class TPlain : public TComponent {
  public:
    using TComponent::TComponent;
    TK_CLASS_NAME("TPlain")
};

TEST(ComponentOwnership, OwnedComponentsGoInReverseCreationOrder) {
    std::vector<std::string> log;
    {
        TPlain owner(nullptr);
        new TLogged(&owner, "A", &log);
        auto* b = new TLogged(&owner, "B", &log);
        new TLogged(b, "B1", &log); // owned by B: goes with B
        new TLogged(&owner, "C", &log);
        // Drops what construction logged, so that the expected list holds departures only. There
        // "A -B" comes before "~B", since an owner announces a component before destroying it, and
        // "~B1" follows "~B", since B's own destructor body runs before its base class frees what
        // it owns.
        log.clear();
    }
    // Each departure is announced to the components that remain (and to what they own).
    EXPECT_EQ(log,
              (std::vector<std::string>{"B1 -C", "B -C", "A -C", "~C", "A -B", "~B", "~B1", "~A"}));
}

TEST(ComponentOwnership, InsertAndRemoveAreAnnouncedToEveryOwnedComponent) {
    std::vector<std::string> log;
    TPlain owner(nullptr);
    auto* a = new TLogged(nullptr, "A", &log);
    auto* b = new TLogged(nullptr, "B", &log);
    owner.InsertComponent(a);
    owner.InsertComponent(b);
    // The newest component hears of an arrival first, itself included: inserting B gives "B +B"
    // and then "A +B".
    EXPECT_EQ(log, (std::vector<std::string>{"A +A", "B +B", "A +B"}));
    log.clear();
    delete a;
    // In a direct delete the destructor body logs before the base class takes the component out of
    // its owner, so the order is the reverse of an owner's own clean-up: "~A" first, then the news
    // to B.
    EXPECT_EQ(log, (std::vector<std::string>{"~A(not marked)", "B -A"}));
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
}

TEST(ComponentOwnership, RemoveComponentHandsOwnershipBack) {
    std::vector<std::string> log;
    auto* loose = new TLogged(nullptr, "L", &log);
    {
        TPlain first(nullptr);
        TPlain second(nullptr);
        first.InsertComponent(loose);
        EXPECT_EQ(loose->Owner(), &first);
        // Inserting a component that already has an owner takes it from the old one, so that two
        // owners never free the same object.
        second.InsertComponent(loose); // moves
        EXPECT_EQ(first.ComponentCount(), 0);
        EXPECT_EQ(second.ComponentCount(), 1);
        second.RemoveComponent(loose);
        EXPECT_EQ(loose->Owner(), nullptr);
    }
    // Both owners are gone by now and neither may have destroyed the component, so the test has to
    // delete it itself.
    EXPECT_EQ(std::count(log.begin(), log.end(), "~L"), 0);
    delete loose;
}

TEST(ComponentOwnership, DestroyingMarksOwnedComponentsBeforeTheyGo) {
    std::vector<std::string> log;
    {
        TPlain owner(nullptr);
        new TLogged(&owner, "A", &log);
    }
    EXPECT_EQ(log.back(), "~A");
    auto* alone = new TLogged(nullptr, "B", &log);
    delete alone;
    EXPECT_EQ(log.back(), "~B(not marked)"); // its own destructor runs before the base marks it
}

TEST(ComponentOwnership, IndexOutOfRange) {
    TPlain owner(nullptr);
    new TPlain(&owner);
    try {
        owner.Components(1);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (1)");
    }
    EXPECT_THROW(owner.Components(-1), EListError);
}

TEST(ComponentNotification, HandlerMayDestroyASiblingWhileBeingNotified) {
    // A component that frees a partner when a third one leaves.
    class TReaper : public TComponent {
      public:
        using TComponent::TComponent;
        TK_CLASS_NAME("TReaper")
        void Notification(TComponent* AComponent, TOperation Operation) override {
            TComponent::Notification(AComponent, Operation);
            // Victim is cleared before the delete, because the delete announces another removal to
            // this same handler, which must not find a pointer to a component on its way out.
            if (Operation == TOperation::opRemove && AComponent == Trigger && Victim) {
                TComponent* victim = Victim;
                Victim = nullptr;
                delete victim;
            }
        }
        TComponent* Trigger = nullptr;
        TComponent* Victim = nullptr;
    };
    std::vector<std::string> log;
    TPlain owner(nullptr);
    // First stands before the reaper among the owner's components, so the list shrinks at a place
    // other than the trigger's while the removal of trigger is still being announced.
    auto* first = new TLogged(&owner, "First", &log);
    auto* reaper = new TReaper(&owner);
    new TLogged(&owner, "Victim2", &log);
    auto* trigger = new TPlain(&owner);
    reaper->Trigger = trigger;
    reaper->Victim = first;
    delete trigger;
    // Four components were made. The trigger and First are gone, which leaves the reaper and
    // Victim2; the latter, despite its name, is never the reaper's Victim.
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "~First(not marked)"), log.end());
}

TEST(ComponentFreeNotification, LinksAcrossOwnersAreClearedEitherWay) {
    std::vector<std::string> log;
    auto formA = std::make_unique<TPlain>(nullptr);
    auto formB = std::make_unique<TPlain>(nullptr);
    auto* watcher = new TLogged(formA.get(), "W", &log);
    // The two have different owners, so being owned side by side would not bring the news of T to
    // W; only the registration made by SetLink does.
    auto* target = new TLogged(formB.get(), "T", &log);
    watcher->SetLink(target);
    log.clear();
    formB.reset(); // the target goes: the watcher hears of it and drops the link
    EXPECT_EQ(watcher->Link, nullptr);
    EXPECT_NE(std::find(log.begin(), log.end(), "W -T"), log.end());

    // The other way round: the watcher goes first; the target must not call it later.
    auto formC = std::make_unique<TPlain>(nullptr);
    auto* target2 = new TLogged(formC.get(), "T2", &log);
    watcher->SetLink(target2);
    // Destroying formA takes the watcher with it, and that has to undo its registration with T2 as
    // well. The log is cleared afterwards to leave out the watcher's own "~W".
    formA.reset();
    log.clear();
    formC.reset(); // ASan would catch a call into the destroyed watcher
    EXPECT_EQ(log, (std::vector<std::string>{"~T2"}));
}

TEST(ComponentFreeNotification, RemovedLinkIsNoLongerNotified) {
    std::vector<std::string> log;
    TPlain formA(nullptr);
    auto formB = std::make_unique<TPlain>(nullptr);
    auto* watcher = new TLogged(&formA, "W", &log);
    auto* target = new TLogged(formB.get(), "T", &log);
    watcher->SetLink(target);
    // Linking to null must take the registration back, not just clear the pointer, or W would
    // still log "W -T" when formB goes.
    watcher->SetLink(nullptr);
    log.clear();
    formB.reset();
    EXPECT_EQ(std::find(log.begin(), log.end(), "W -T"), log.end());
}

// ---------------------------------------------------------------------------------------------
// Names and states

TEST(ComponentNames, UniqueWithinTheOwnerIgnoringCase) {
    TPlain owner(nullptr);
    auto* a = new TPlain(&owner);
    a->SetName("DXSound");
    auto* b = new TPlain(&owner);
    try {
        b->SetName("dxsound");
        FAIL();
    } catch (const EComponentError& e) {
        EXPECT_STREQ(e.what(), "A component named dxsound already exists");
    }
    // A refused name leaves the old one in place, here the empty name b began with.
    EXPECT_EQ(b->Name(), "");
    // The check for duplicates must not count the component itself, or neither of these two calls
    // would pass.
    a->SetName("DXSound"); // same name again is fine
    a->SetName("DXSOUND"); // so is changing its case
    EXPECT_EQ(owner.FindComponent("dxSound"), a);
    EXPECT_EQ(owner.FindComponent("Other"), nullptr);
    // b is still unnamed at this point, so this also shows that searching for an empty name does
    // not find an unnamed component.
    EXPECT_EQ(owner.FindComponent(""), nullptr);
    b->SetName("Label_Info");
    EXPECT_EQ(owner.FindComponent("LABEL_INFO"), b);
}

TEST(ComponentNames, MustBeIdentifiers) {
    TPlain c(nullptr);
    // These cover a leading digit, a space, a hyphen, a letter outside ASCII and a dot.
    for (const char* bad : {"1abc", "a b", "a-b", "ä", "a.b"})
        EXPECT_THROW(c.SetName(bad), EComponentError) << bad;
    c.SetName("_ok9");
    // The empty name is no identifier but is accepted, as it takes the name away.
    c.SetName("");
    EXPECT_EQ(c.Name(), "");
}

TEST(ComponentNames, InsertingADuplicateIsRefused) {
    TPlain owner(nullptr);
    (new TPlain(&owner))->SetName("Twin");
    TPlain other(nullptr);
    auto* twin = new TPlain(&other);
    twin->SetName("Twin");
    // The insertion is refused before the twin leaves its old owner. Were it taken out first, the
    // exception would leave it with no owner to free it.
    EXPECT_THROW(owner.InsertComponent(twin), EComponentError);
    EXPECT_EQ(twin->Owner(), &other); // nothing changed
}

TEST(ComponentState, DesigningReachesOwnedAndLaterComponents) {
    TPlain owner(nullptr);
    auto* before = new TPlain(&owner);
    owner.SetDesigning(true);
    // Created after the flag was set, this component has to take it over from its owner on
    // joining, whereas "before" gets it from the SetDesigning call.
    auto* after = new TPlain(&owner);
    EXPECT_TRUE(before->ComponentState().Contains(TComponentStateFlag::csDesigning));
    EXPECT_TRUE(after->ComponentState().Contains(TComponentStateFlag::csDesigning));
    owner.SetDesigning(false);
    EXPECT_FALSE(after->ComponentState().Contains(TComponentStateFlag::csDesigning));
}

TEST(ComponentState, LoadedClearsLoading) {
    TPlain c(nullptr);
    c.SetLoading(true);
    c.SetReading(true);
    EXPECT_TRUE(c.ComponentState().Contains(TComponentStateFlag::csLoading));
    c.SetReading(false);
    c.Loaded();
    // Loading and reading are separate flags: SetReading(false) clears one and Loaded the other,
    // so Bits is 0 only after both.
    EXPECT_EQ(c.ComponentState().Bits, 0);
}

TEST(ComponentMethods, PublishedMethodsAreFoundByNameIgnoringCase) {
    class TForm : public TComponent {
      public:
        explicit TForm(TComponent* AOwner) : TComponent(AOwner) {
            // The handler captures this, so it may be called only while the form lives.
            PublishMethod("FormCreate", TNotifyEvent::Function([this](TObject*) { ++Calls; }));
        }
        TK_CLASS_NAME("TForm")
        int Calls = 0;
    };
    TForm form(nullptr);
    const std::any* code = form.FindMethod("formcreate");
    ASSERT_NE(code, nullptr);
    // any_cast converts nothing: the stored type must be exactly TNotifyEvent::Function, which is
    // why the lambda is wrapped in it when published. Given a pointer, it returns null on a
    // mismatch instead of throwing.
    const auto* fn = std::any_cast<TNotifyEvent::Function>(code);
    ASSERT_NE(fn, nullptr);
    (*fn)(&form);
    EXPECT_EQ(form.Calls, 1);
    EXPECT_EQ(form.FindMethod("FormDestroy"), nullptr);
}

TEST(ComponentOwnerQuery, GetOwnerIsTheOwner) {
    TPlain owner(nullptr);
    auto* c = new TPlain(&owner);
    EXPECT_EQ(c->GetOwner(), &owner);
    EXPECT_EQ(owner.GetOwner(), nullptr);
}

} // namespace
