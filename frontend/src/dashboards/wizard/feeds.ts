/** Public technology news feeds offered as presets by the widget editor and the live data wizard. */
export interface FeedPreset {
  label: string
  url: string
}

export const feedPresets: readonly FeedPreset[] = [
  { label: 'Hacker News', url: 'https://hnrss.org/frontpage' },
  { label: 'Ars Technica', url: 'https://feeds.arstechnica.com/arstechnica/index' },
  { label: 'The Verge', url: 'https://www.theverge.com/rss/index.xml' },
  { label: 'TechCrunch', url: 'https://techcrunch.com/feed/' },
  { label: 'Wired', url: 'https://www.wired.com/feed/rss' },
]
