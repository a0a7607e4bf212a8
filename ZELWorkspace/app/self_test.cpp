/*
 * Supplies a JavaScript function body that drives the page as a user would, finding elements by
 * selector, filling fields and clicking, and checks the DOM after each stage. It goes from a
 * refused password through sign-in, the organigram, a new department and task, the theme, a
 * profile and sign-out; unless the login screen is wanted, it then signs in again to set up the
 * requested view. The page itself is the shared state, so a step moved or removed changes what
 * later ones find. The first failed check throws and ends the run, so the closing PASS line means
 * that all the checks passed.
 */
#include "app/self_test.h"

namespace zel::app {

// Each check throws with its own message, which the run prints after "FAIL: ". The steps run in the order
// below; a step relies on the screen the previous one left.
std::string_view selfTestScript() {
    // signIn looks every 20 ms: with a limit of 150 it fails on the 151st look, after at least 3
    // seconds, while Infinity waits without end. The organigram must start with 8 departments, and
    // the one created makes 9. For captureView, "login" stays signed out, "home" stops after
    // sign-in, "profile" opens galmin under purchase, and other values show the organigram. The
    // theme button is clicked once during the checks, which expect light afterwards; "org-dark"
    // clicks it a second time. The raw string ends at the first )JS", so the script must not
    // contain that sequence.
    return R"JS(
const find = (selector) => document.querySelector(selector);
const check = (condition, message) => {
  if (!condition) throw new Error(message);
};
const click = (selector) => {
  const element = find(selector);
  check(element, "Missing " + selector);
  element.click();
};
const fill = (selector, value) => {
  const field = find(selector);
  check(field, "Missing " + selector);
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isModal = (dialog) => dialog !== null && dialog.open && dialog.matches(":modal");
const signIn = async (pollLimit) => {
  fill('#zw-login [name="identifier"]', "temrin");
  fill('#zw-login [name="password"]', testPassword);
  click("#zw-login [data-submit]");
  let polls = 0;
  while (find("#zel-workspace")?.dataset.authenticated !== "true") {
    polls += 1;
    check(polls <= pollLimit, "Login timed out");
    await sleep(20);
  }
};

check(!find(".zw-dept") && find("#zw-login"), "Login before organigram");

const rejected = await window.zelAuth.login("temrin", testPassword + "-wrong", false);
check(rejected?.ok === false, "Incorrect password rejected");

await signIn(150);
check(find("#zw-session-role")?.textContent.trim() === "Founder & President", "Authenticated account role");

click('[data-view="org"]');
check(document.querySelectorAll(".zw-dept").length === 8, "Initial departments");
check(document.querySelectorAll(".zw-dept-top svg").length === 8, "Offline icons");
check(!find(".zw-manual-cover") && !find("#zw-role"), "Clean header");
const logo = find(".zw-real-logo");
check(logo?.complete && logo.naturalWidth > 0, "Logo");

const modal = find("#zw-modal");
click('[data-action="add-dept"]');
check(isModal(modal), "Native modal department");
check(modal.contains(document.activeElement), "Modal focus");
fill('#zw-modal [name="name"]', "Native test department");
click("#zw-modal [data-submit]");
check(document.querySelectorAll(".zw-dept").length === 9, "Create department");
check(!modal.open, "Modal closed after save");

click('[data-dept="sales"]');
check(find(".zw-current-tasks") && find(".zw-overdue-column"), "Department task columns");
click('[data-action="add-task"]');
check(isModal(modal), "Native modal task");
fill('#zw-modal [name="title"]', "Native test task");
click("#zw-modal [data-submit]");
check(document.body.innerText.includes("Native test task"), "Create task");
click('[data-filter="done"]');
check(!find(".zw-task"), "Status filter");

click('[data-view="org"]');
click("#zw-theme");
check(getComputedStyle(find("#zel-workspace")).getPropertyValue("color-scheme") === "light", "Light appearance");
click('[data-action="add-dept"]');
modal.dispatchEvent(new Event("cancel", { cancelable: true }));
check(!modal.open, "Escape cancel integration");
check(document.activeElement?.dataset?.action === "add-dept", "Return focus");
check(getComputedStyle(find('[data-dept="sales"]')).backgroundImage.includes("data:image/jpeg"), "Marble asset in Light");

click('[data-dept="purchase"]');
check(find(".zw-department-administration"), "Single department administration menu");
click(".zw-department-administration summary");
check(find(".zw-department-administration").open && find('.zw-department-admin-menu [data-action="edit-team"]'),
      "Grouped administration actions");

click('[data-person="galmin"]');
const columns = [...document.querySelectorAll(".zw-profile-column")];
check(columns.length === 2 && columns.every((column) => getComputedStyle(column).borderLeftWidth === "1px"),
      "Profile column separators");
const [firstTop, secondTop] = columns.map((column) => Math.round(column.getBoundingClientRect().top));
check(firstTop === secondTop, "Profile information in one row");
const title = find(".zw-brand-title");
const subtitle = find(".zw-brand-subtitle");
check(title && subtitle && subtitle.getBoundingClientRect().top > title.getBoundingClientRect().top,
      "Brand tagline below workspace");

click('[data-action="logout"]');
check(!find(".zw-dept") && find("#zw-login"), "Logout closes access");
const loginLogo = find(".zw-login-logo");
check(loginLogo, "Real logo on login");
await loginLogo.decode().catch(() => {});
check(loginLogo.naturalWidth > 0, "Real logo on login");

if (captureView !== "login") {
  await signIn(Infinity);
  if (captureView !== "home") click('[data-view="org"]');
  if (captureView === "org-dark") click("#zw-theme");
  if (captureView === "profile") {
    click('[data-dept="purchase"]');
    click('[data-person="galmin"]');
  }
}
await sleep(100);
return "PASS: Linux WebKit — login gate, incorrect-password rejection, local hashed account login, CEO role, offline assets, native modal focus, department/task creation, filters, Light mode, cancellation, focus return and logout.";
)JS";
}

}  // namespace zel::app
