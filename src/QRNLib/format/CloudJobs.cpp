#include "format/CloudJobs.h"

#include "format/QRN.h"

namespace tarnix {

CloudJobs::Ticket CloudJobs::issue(QRN& tree)
{
    std::shared_ptr<QRN> owner = tree.weak_from_this().lock();
    if (!owner) return {};
    CloudJobs& jobs = tree.jobs;
    std::lock_guard<std::mutex> lock(jobs.mutex_);
    if (jobs.closing_) return {};
    ++jobs.tickets_;
    return Ticket(std::move(owner));
}

CloudJobs::Ticket::Ticket(const Ticket& other) : tree_(other.tree_)
{
    // A copy of a live ticket: the count is above zero, so no close has
    // finished waiting and the copy may join it.
    if (tree_) tree_->jobs.enterAgain();
}

CloudJobs::Ticket& CloudJobs::Ticket::operator=(Ticket other) noexcept
{
    std::swap(tree_, other.tree_);
    return *this;
}

CloudJobs::Ticket::~Ticket()
{
    // Counted out before the container may go: the last holder of the
    // container can be this ticket.
    if (tree_) tree_->jobs.leave();
}

void CloudJobs::enterAgain()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++tickets_;
}

void CloudJobs::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--tickets_ == 0) idle_.notify_all();
}

void CloudJobs::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
}

void CloudJobs::waitForTickets()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return tickets_ == 0; });
}

bool CloudJobs::closing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closing_;
}

} // namespace tarnix
