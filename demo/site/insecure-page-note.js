// Browsers give Web Crypto, which the altcha widget hashes with, only to secure pages: pages
// served over https, or from localhost (127.0.0.1 among them). On a page that came over plain
// http the widget would show "Verifying..." for ever; this puts a note in its place that says
// why, and keeps the form from being sent without the solution that formletter asks for.
if (!window.isSecureContext) {
  for (const widget of document.querySelectorAll("altcha-widget")) {
    const note = document.createElement("p");
    note.className = "insecure-page-note";
    note.setAttribute("role", "alert");
    note.style.cssText = "border: 2px solid #b00; padding: 0.5em; margin-top: 1em;";
    note.textContent = "This page came over plain http, and browsers let only secure pages " +
        "(https, or localhost) do the hashing that the spam check needs, so the form cannot " +
        "be sent from here. Open it over https.";
    const form = widget.closest("form");
    widget.replaceWith(note);
    for (const button of form ? form.querySelectorAll("button") : []) {
      button.disabled = true;
    }
  }
}
