#pragma once
// The background jobs of one cloud. Every job that works on a cloud's nodes
// (loading, and later selection and edits) carries a CloudJobs::Ticket: the
// ticket keeps the container, and with it every node and the byte source,
// alive while the job is queued or runs, and counts it. Closing the cloud
// refuses new tickets and waits until every ticket is gone, so no job of a
// closed cloud runs after the close returns, and none can touch freed memory
// however the close and the job interleave.
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnix {

class QRN;

class CloudJobs {
public:
    class Ticket {
    public:
        Ticket() = default;
        Ticket(const Ticket& other);
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket other) noexcept;
        ~Ticket();

        explicit operator bool() const { return tree_ != nullptr; }
        QRN* tree() const { return tree_.get(); }

    private:
        friend class CloudJobs;
        explicit Ticket(std::shared_ptr<QRN> tree) : tree_(std::move(tree)) {}
        std::shared_ptr<QRN> tree_;
    };

    // A ticket for a job on `tree`'s nodes; empty when the cloud is closing
    // or the container is not shared (nothing may then outlive the caller).
    static Ticket issue(QRN& tree);

    // Refuses new tickets from now on.
    void close();
    // Returns when every ticket issued so far has been dropped (queued jobs
    // hold theirs until they run or are withdrawn). Any thread but a job's.
    void waitForTickets();
    bool closing() const;

private:
    void enterAgain();
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int tickets_ = 0;
    bool closing_ = false;
};

} // namespace tarnix
